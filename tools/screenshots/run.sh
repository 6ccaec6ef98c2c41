#!/usr/bin/env bash
# Takes the screenshots of the pages under Xvfb into <out> (default: build/screenshots): the
# failure page, the stop question, the path page's reasons, the build list with keyboard focus,
# and the whole window at 150 % on a 1280 x 800 screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}
mkdir -p "$out"
cmake --build "$build" --target jov_screenshots >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/screenshots/jov_screenshots" "$out" pages
QT_SCALE_FACTOR=1.5 xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tools/screenshots/jov_screenshots" "$out" scaled
ls "$out"

#!/usr/bin/env bash
# Builds and runs the GUI thread benchmark offscreen: the longest stall of the window's thread
# while the real wizard installs a 1 GiB build from a loopback server and while a path is
# typed over 40 000 folders, and start-to-visible against a bare QWizard. Needs about 2.5 GiB
# free in $TMPDIR (or JOV_BENCH_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}/linux
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_gui_stall >/dev/null
QT_QPA_PLATFORM=offscreen exec "$build/bench/gui_stall/bench_gui_stall"

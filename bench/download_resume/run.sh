#!/usr/bin/env bash
# Builds and runs the resume benchmark: a 200 MiB build cut once at 25 %, 50 % and 90 % and
# resumed, by the download of the install worker and by `curl -C -` against the same loopback
# server. Needs about 400 MiB free in $TMPDIR (or JOV_BENCH_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}/linux
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_download_resume >/dev/null
exec "$build/bench/download_resume/bench_download_resume"

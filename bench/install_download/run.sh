#!/usr/bin/env bash
# Builds and runs the install download benchmark: the install worker against `curl -o` from the
# same loopback server, for a 100 MiB and a 1 GiB archive. Needs about 3 GiB free in $TMPDIR
# (or JOV_BENCH_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}/linux
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_install_download >/dev/null
exec "$build/bench/install_download/bench_install_download"

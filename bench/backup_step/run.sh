#!/usr/bin/env bash
# Builds and runs the backup benchmark. Needs about 4 GiB free in $TMPDIR (or JOV_BENCH_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}/linux
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_backup_step >/dev/null
exec "$build/bench/backup_step/bench_backup_step"

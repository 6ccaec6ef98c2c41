#!/usr/bin/env bash
# Builds the benchmark, generates a 4000- and a 40000-folder tree in a temporary folder, and
# prints the nearby search's time against `find` over the same trees.
# Usage: bash bench/nearby_search/run.sh [repetitions]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}/linux
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_nearby_search | grep -E "error|FAILED" -A5 || true
work=$(mktemp -d "${TMPDIR:-/tmp}/jov-nearby-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/nearby_search/bench_nearby_search" "$work" "${1:-11}"

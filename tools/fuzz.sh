#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each one in turn, one process at a time.
#
#   tools/fuzz.sh                  every target for 30 seconds (the smoke run of test_all.sh)
#   tools/fuzz.sh --minutes 10     every target for 10 minutes
#   tools/fuzz.sh --seconds 5 --target html --target manifest
#   tools/fuzz.sh --no-build       run what build/fuzz already holds
#
# Inputs that add coverage are kept in <build>/fuzz/corpus/<target> (the committed seeds of
# tests/fuzz/corpus/<target> are read, never written), so longer runs build on earlier ones.
# Any crash, sanitizer report, leak, time-out (10 s for one input), memory blow-up or broken
# promise fails the run; the input that shows it is left in <build>/fuzz/artifacts/<target>/
# and can be replayed with: <build>/fuzz/fuzz_<target> <that file>.
# Executions per target are appended to <build>/fuzz/executions.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: some targets change their current folder, and libFuzzer opens the corpus and
# writes the artifacts by these paths afterwards.
build=$(realpath -m "${JOV_BUILD_DIR:-$root/build}/fuzz")
seconds=30
do_build=1
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "usage: $0 [--seconds N | --minutes N] [--target NAME]... [--no-build]" >&2; exit 2 ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(lnk manifest html version registry_command resume_state pe_version asar
    steam_vdf desktop_exec helper_config proc_entries)

if [ $do_build -eq 1 ]; then
    cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0

failed=0
for t in "${targets[@]}"; do
    seeds=$root/tests/fuzz/corpus/$t
    corpus=$build/corpus/$t
    artifacts=$build/artifacts/$t
    log=$build/logs/$t.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/")
    case "$t" in
    manifest | resume_state) opts+=(-dict="$root/tests/fuzz/json.dict" -max_len=16384) ;;
    html) opts+=(-dict="$root/tests/fuzz/html.dict" -max_len=8192) ;;
    lnk) opts+=(-max_len=4096) ;;
    pe_version) opts+=(-max_len=8192) ;;
    version | registry_command | desktop_exec | helper_config) opts+=(-max_len=1024) ;;
    steam_vdf | proc_entries) opts+=(-max_len=4096) ;;
    esac
    echo "== fuzz_$t for ${seconds}s"
    status=0
    "$build/fuzz_$t" "${opts[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "$(date -u +%FT%TZ) $t ${seconds}s ${runs:-0} runs, exit $status" >>"$build/executions.log"
    if [ $status -ne 0 ]; then
        echo "fuzz_$t FAILED (exit $status); the input is in $artifacts:" >&2
        grep -v '^INFO\|^#[0-9]' "$log" | tail -n 60 >&2
        failed=1
    else
        echo "   ${runs:-0} runs, corpus $(ls "$corpus" | wc -l) inputs"
    fi
done
exit $failed

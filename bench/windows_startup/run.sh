#!/usr/bin/env bash
# Start-up of the Windows program under Wine: the release's single file (static Qt, alone in
# its folder) against the deploy folder's program (shared Qt, its DLLs and plug-ins beside it),
# each started ten times in turn, timed from CreateProcess to its first visible window (the
# wizard: the demo catalogue is served on loopback, so the version check never keeps it
# waiting). Prints the median of each and their ratio; the goal is that the single file is not
# slower. Builds what is missing; needs Wine and Xvfb (tools/deps.sh).
#
#   JOV_BUILD_DIR     build folder (default: <repo>/build)
#   JOV_BENCH_RUNS    runs of each program (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${JOV_BUILD_DIR:-$root/build}
runs=${JOV_BENCH_RUNS:-10}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

single="$build/release/JOV Installer.exe"
deploy="$build/windows-qt/deploy"
[ -f "$single" ] || JOV_BUILD_DIR=$build bash "$root/tools/windows_build.sh" --release >/dev/null
[ -f "$deploy/JOV Installer.exe" ] || JOV_BUILD_DIR=$build bash "$root/tools/windows_build.sh" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/jov-startup.XXXXXX")
source "$root/tools/lib/loopback_catalogue.sh"
cleanup() {
    [ -z "${loopback_pid:-}" ] || kill "$loopback_pid" 2>/dev/null || true
    timeout 60 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

x86_64-w64-mingw32-g++ -O2 -municode -static -o "$work/time_to_window.exe" \
    "$root/bench/windows_startup/time_to_window.cpp"

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
timeout 300 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
drive=$WINEPREFIX/drive_c
mkdir -p "$drive/jov-single"
cp "$single" "$drive/jov-single/"
cp -r "$deploy" "$drive/jov-deploy"
cp "$work/time_to_window.exe" "$drive/"

start_loopback_catalogue "$work/catalogue" "$work/server.log"
port=$loopback_port
python3 "$root/tools/demo/make_demo.py" --base "http://127.0.0.1:$port" \
    --catalogue "$work/catalogue" --launcher "$work/launcher" >/dev/null
export JOV_MANIFEST_URL="http://127.0.0.1:$port/v2/content/manifest.json"

time_once() {
    timeout 120 wine 'C:\time_to_window.exe' "$1" | tr -d '\r'
}
# Once each first, uncounted: the prefix's first start of a program reads it from disk.
time_once 'C:\jov-single\JOV Installer.exe' >/dev/null
time_once 'C:\jov-deploy\JOV Installer.exe' >/dev/null
single_ms=()
deploy_ms=()
for i in $(seq "$runs"); do
    single_ms+=("$(time_once 'C:\jov-single\JOV Installer.exe')")
    deploy_ms+=("$(time_once 'C:\jov-deploy\JOV Installer.exe')")
    echo "run $i: single file ${single_ms[-1]} ms, deploy folder ${deploy_ms[-1]} ms"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
s=$(median "${single_ms[@]}")
d=$(median "${deploy_ms[@]}")
ratio=$(awk -v s="$s" -v d="$d" 'BEGIN { printf "%.3f", s / d }')
echo
echo "start-up to the visible wizard under Wine, median of $runs runs:"
echo "  single file (static Qt)   $s ms"
echo "  deploy folder (Qt DLLs)   $d ms"
echo "  ratio                     $ratio (goal: at most 1.00)"
printf 'RESULT\tstart-up to the wizard under Wine (ms, median of %s)\t%s\tdeploy folder\t%s\t%s\tat most 1.00\n' \
    "$runs" "$s" "$d" "$ratio"

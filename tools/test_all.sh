#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Linux suite, the README run
# command, the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, a short run
# of every fuzz target, then the Windows platform layer cross-built with mingw-w64 and run
# under Wine, then the whole program cross-built against Qt for Windows, all its QtTest programs
# under Wine and the full installation through the real wizard under Wine, and last the
# single-file Windows release (tools/check_release.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh

jobs=$(nproc)
build=${JOV_BUILD_DIR:-$root/build}
# The compiler cache serves every build below, and clones in other folders share it.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

echo "== Include boundaries"
python3 tools/check_boundaries.py
echo "== Format (.clang-format, every C++ file)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== Linux build"
cmake -S . -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build/linux" -j "$jobs"
echo "== Linux tests"
ctest --test-dir "$build/linux" --output-on-failure -j "$jobs"
echo "== Linux packages (.deb and .tar.gz, the .deb unpacked with dpkg -x)"
bash tools/check_packages.sh "$build/linux"

echo "== README run command (demo catalogue, installer closed after a moment)"
JOV_DEMO_AUTOCLOSE=1 JOV_BUILD_DIR="$build" env -u DISPLAY -u WAYLAND_DISPLAY bash tools/run_demo.sh

echo "== Linux build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B "$build/linux-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DJOV_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build "$build/linux-sanitize" -j "$jobs"
echo "== Linux tests under the sanitizers"
# Any report fails its test: ASan and UBSan abort, LeakSanitizer ends the process with an error.
# The suppressions only cover leaks inside system libraries (tests/sanitizer/lsan.supp).
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build/linux-sanitize" --output-on-failure -j "$jobs"

echo "== Fuzz smoke run (clang, libFuzzer, 30 s per target)"
JOV_BUILD_DIR=$build bash tools/fuzz.sh --seconds 30

echo "== Windows build (mingw-w64)"
cmake -S . -B "$build/windows" -G Ninja -DJOV_WINDOWS_RIG=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build/windows" -j "$jobs"
echo "== Windows tests (Wine)"
export WINEDEBUG=-all
export WINEPREFIX=$(mktemp -d /tmp/jov-wine.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# Make the prefix once, so the tests do not race to create it.
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
ctest --test-dir "$build/windows" --output-on-failure

echo "== Windows build of the whole program (Qt for Windows, mingw-w64) and its deploy folder"
windows_start=$(date +%s)
JOV_BUILD_DIR=$build JOV_JOBS=$jobs bash tools/windows_build.sh
echo "== Windows QtTest programs under Wine (offscreen)"
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
# Every QtTest program but the full installation, which runs the release's program on an X
# display (after the release below).
ctest --test-dir "$build/windows-qt" --output-on-failure -j "$jobs" \
    -E '^windows_app_full_install$'
echo "Windows stage: $(( $(date +%s) - windows_start )) s"
echo "== Windows release: single files, reproducible, signed"
# The release build, a second build in another folder compared byte for byte, a signature with
# a throw-away certificate, the version resource and manifest, jov-cli.exe alone under Wine.
JOV_BUILD_DIR=$build JOV_JOBS=$jobs bash tools/check_release.sh
echo "== The full installation under Wine: the release's JOV Installer.exe alone in a folder, on an X"
echo "   display, driven by the keyboard; screenshots of each page"
echo "   in $build/windows-qt/full_install/screenshots"
# The prefix's Wine session so far had no display: end it, so the next one starts on Xvfb's.
wineserver -k >/dev/null 2>&1 || true
wineserver -w || true
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build/windows-qt" --output-on-failure -R '^windows_app_full_install$'

#!/usr/bin/env bash
# Cross-builds the whole program for Windows with mingw-w64 against the Qt for Windows that
# tools/qt_windows.sh gives: JOV Installer.exe, jov-cli.exe when it exists, and the QtTest
# programs, in <build>/windows-qt; then lays out the folder to ship in <build>/windows-qt/deploy
# and prints its path on the last line.
#
# With --release it makes the single-file release instead (tools/windows_release.sh: static
# Qt, <build>/release) and prints that folder on the last line.
#
#   JOV_BUILD_DIR        build folder (default: <repo>/build)
#   JOV_QT_WINDOWS_DIR   where the cached Qt tarball is (see tools/qt_windows.sh)
#   extra arguments      targets to build instead of all (the deploy folder is always made)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = --release ]; then
    shift
    [ $# -eq 0 ] || { echo "usage: $0 --release" >&2; exit 2; }
    exec bash tools/windows_release.sh
fi
build=${JOV_BUILD_DIR:-$root/build}
qt=$(bash tools/qt_windows.sh | tail -n 1)
# A compiler cache, where there is one, makes a second build of the same tree take seconds.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build/windows-qt" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${launcher[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build/windows-qt" -j "${JOV_JOBS:-$(nproc)}" "${targets[@]}"
cmake --build "$build/windows-qt" --target windows_deploy >/dev/null
echo "$build/windows-qt/deploy"

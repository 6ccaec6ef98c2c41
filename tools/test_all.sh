#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Linux suite, then the Windows
# platform layer cross-built with mingw-w64 and run under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh

jobs=$(nproc)
build=${JOV_BUILD_DIR:-$root/build}

echo "== Linux build"
cmake -S . -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/linux" -j "$jobs"
echo "== Linux tests"
ctest --test-dir "$build/linux" --output-on-failure -j "$jobs"

echo "== README run command (demo catalogue, installer closed after a moment)"
JOV_DEMO_AUTOCLOSE=1 JOV_BUILD_DIR="$build" env -u DISPLAY -u WAYLAND_DISPLAY bash tools/run_demo.sh

echo "== Windows build (mingw-w64)"
cmake -S . -B "$build/windows" -G Ninja -DJOV_WINDOWS_RIG=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/windows" -j "$jobs"
echo "== Windows tests (Wine)"
export WINEDEBUG=-all
export WINEPREFIX=$(mktemp -d /tmp/jov-wine.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# Make the prefix once, so the tests do not race to create it.
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
ctest --test-dir "$build/windows" --output-on-failure

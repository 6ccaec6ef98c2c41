#!/usr/bin/env bash
# Installs what is needed, builds, and starts the installer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh
build=${JOV_BUILD_DIR:-$root/build}
cmake -S . -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/linux" -j "$(nproc)" --target installer
exec "$build/linux/installer" "$@"

#!/usr/bin/env bash
# Installs the Debian packages the project needs, once; a second run installs nothing.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev nlohmann-json3-dev libssl-dev
    libgcrypt20-dev libgcrypt-mingw-w64-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest
    xvfb xauth xdotool imagemagick curl python3 fonts-dejavu-core fonts-wine openssl
    clang clang-format libclang-rt-14-dev llvm bsdextrautils ccache
    libyaml-cpp-dev lintian desktop-file-utils help2man osslsigncode
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

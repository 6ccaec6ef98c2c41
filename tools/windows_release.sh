#!/usr/bin/env bash
# The Windows release: JOV Installer.exe and jov-cli.exe, each a single self-contained file,
# cross-built with mingw-w64 against the static Qt for Windows (tools/qt_windows.sh --static)
# in <build>/windows-release; then the release folder, printed on the last line:
#
#   <build>/release/         JOV Installer.exe, jov-cli.exe (stripped, signed when a key is
#                            given), README.txt, SHA256SUMS (of those three, written last)
#   <build>/release-debug/   JOV Installer.debug, jov-cli.debug: the symbols, which the
#                            programs name through their .gnu_debuglink section
#
# Started by `tools/windows_build.sh --release`. Two runs of one commit in different folders give
# the same bytes (tools/check_release.sh checks it).
#
#   JOV_BUILD_DIR           build folder (default: <repo>/build)
#   JOV_RELEASE_DIR         the release folder instead of <build>/release; the symbols go to
#                           the same name with -debug appended
#   SOURCE_DATE_EPOCH       the time written into the build (default: the last commit's time)
#   JOV_SIGN_PFX            a PKCS#12 file with the code-signing key and certificate: both
#                           programs are signed with osslsigncode (SHA-256)
#   JOV_SIGN_PASSWORD       its password
#   JOV_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server for the signatures (none by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${JOV_BUILD_DIR:-$root/build}
release=${JOV_RELEASE_DIR:-$build/release}
symbols=$release-debug
qt=$(bash tools/qt_windows.sh --static | tail -n 1)
cross=x86_64-w64-mingw32

# The one time that goes into the build (rcc's file times, gcc's __DATE__): the commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# The compiler cache without a base folder: with one it hands the compiler paths relative to
# the build folder, which end up in the debug information and, through the CRC of the debug
# link, in the programs; the bytes would then depend on whether the cache was used, and a build
# in another folder would be served the first one's objects. Absolute paths go in instead, and
# -ffile-prefix-map gives them the same names wherever the build is made. Part of the compile
# command, so a build folder made otherwise is compiled again.
launcher=()
if command -v ccache >/dev/null; then
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=;ccache"
        "-DCMAKE_C_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=;ccache")
fi
cmake -S . -B "$build/windows-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DJOV_BUILD_TESTS=OFF -DJOV_SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${launcher[@]}" >/dev/null
cmake --build "$build/windows-release" -j "${JOV_JOBS:-$(nproc)}" --target installer jov-cli

rm -rf "$release" "$symbols"
mkdir -p "$release" "$symbols"
programs=("JOV Installer.exe" jov-cli.exe)
for exe in "${programs[@]}"; do
    built="$build/windows-release/bin/$exe"
    debug="$symbols/${exe%.exe}.debug"
    "$cross-objcopy" --only-keep-debug "$built" "$debug"
    "$cross-strip" --strip-all -o "$release/$exe" "$built"
    # The link names the symbol file and its CRC; the file itself is looked up beside the
    # program or in a debugger's symbol folders.
    (cd "$symbols" && "$cross-objcopy" --add-gnu-debuglink="${exe%.exe}.debug" "$release/$exe")
done

# README.txt: the "Using JOV Installer on Windows" part of README.md, with Windows line ends.
awk '/^### Using JOV Installer on Windows$/ { on = 1 } on && /^##/ && !/^### Using JOV/ { exit }
    on' README.md | sed 's/$/\r/' >"$release/README.txt"
if [ ! -s "$release/README.txt" ]; then
    echo "windows_release: README.md has no \"### Using JOV Installer on Windows\" section" >&2
    exit 1
fi

if [ -n "${JOV_SIGN_PFX:-}" ]; then
    command -v osslsigncode >/dev/null || {
        echo "windows_release: JOV_SIGN_PFX is set but osslsigncode is missing" >&2
        exit 1
    }
    # The password goes through a file only this user can read, never on a command line.
    secrets=$(mktemp -d)
    trap 'rm -rf "$secrets"' EXIT
    (umask 077 && printf '%s' "${JOV_SIGN_PASSWORD:-}" >"$secrets/password")
    timestamp=()
    if [ -n "${JOV_SIGN_TIMESTAMP_URL:-}" ]; then
        timestamp=(-ts "$JOV_SIGN_TIMESTAMP_URL")
    fi
    for exe in "${programs[@]}"; do
        osslsigncode sign -pkcs12 "$JOV_SIGN_PFX" -readpass "$secrets/password" -h sha256 \
            -n "JOV Installer" "${timestamp[@]}" \
            -in "$release/$exe" -out "$secrets/signed.exe" >&2
        mv "$secrets/signed.exe" "$release/$exe"
    done
    echo "windows_release: signed ${programs[*]}" >&2
else
    echo "windows_release: JOV_SIGN_PFX is not set: the programs are not signed" >&2
fi

# Last, so the sums are those of the files as shipped (signed, when they are).
(cd "$release" && sha256sum "${programs[@]}" README.txt >SHA256SUMS)

for exe in "${programs[@]}"; do
    echo "windows_release: $exe $(stat -c %s "$release/$exe") bytes," \
        "symbols $(stat -c %s "$symbols/${exe%.exe}.debug") bytes" >&2
done
echo "$release"

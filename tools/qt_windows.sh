#!/usr/bin/env bash
# Gives the Windows build a Qt 6.4.2 for Windows (mingw-w64) and prints its folder on the last
# line of standard output. A second run finds it and does nothing.
#
#   --static   the static variant (static libraries and plug-ins, static mingw runtime) that the
#              single-file release links; without it, the shared one (DLLs) the test builds use
#
# Where it comes from, in this order:
#   1. the cached build in JOV_QT_WINDOWS_DIR (default: <repo>/../shared/qt-windows), when its
#      tarball's SHA-256 matches the digest beside it: unpacked once into the cache folder;
#   2. otherwise Debian's own qt6-base 6.4.2 source, built with the project's mingw toolchain
#      by the recipe of its README, repeated below (about an hour on two cores; never in CI).
#
#   JOV_QT_WINDOWS_CACHE  cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/jov/qt-windows)
#   JOV_QT_WINDOWS_JOBS   parallel build jobs for the source build (default: 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${JOV_QT_WINDOWS_DIR:-$root/../shared/qt-windows}
cache=${JOV_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/jov/qt-windows}
name=qt-6.4.2-windows-mingw
linkage=(-shared)
variant=""
if [ "${1:-}" = --static ]; then
    name=qt-6.4.2-windows-mingw-static
    linkage=(-static -static-runtime)
    variant=" static"
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--static]" >&2
    exit 2
fi
debian_version=6.4.2+dfsg-10
tarball="$shared/$name.tar.xz"
prefix="$cache/$name"
stamp="$prefix/.jov-ready"

say() { echo "qt_windows: $*" >&2; }

if [ -f "$tarball" ] && [ -f "$tarball.sha256" ]; then
    want=$(awk '{print $1; exit}' "$tarball.sha256")
    origin="tarball $want"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$origin" ]; then
        echo "$prefix"
        exit 0
    fi
    got=$(sha256sum "$tarball" | awk '{print $1}')
    if [ "$got" = "$want" ]; then
        say "unpacking $tarball into $cache"
        mkdir -p "$cache"
        # Unpacked beside the final folder and renamed, so an interrupted run leaves no
        # half folder that looks complete.
        work=$(mktemp -d "$cache/.unpack.XXXXXX")
        trap 'rm -rf "$work"' EXIT
        tar -xJf "$tarball" -C "$work"
        echo "$origin" >"$work/$name/.jov-ready"
        rm -rf "$prefix"
        mv "$work/$name" "$prefix"
        echo "$prefix"
        exit 0
    fi
    say "digest of $tarball does not match ($got, expected $want); building from source"
else
    say "no cached Qt for Windows in $shared; building from Debian's source"
fi

origin="source qt6-base $debian_version$variant"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$origin" ]; then
    echo "$prefix"
    exit 0
fi

# The source package is fetched through a private apt configuration with its own source list
# and package lists, so the system's lists stay as they are.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for p in dpkg-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix cmake ninja-build; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
            --no-install-recommends "$p" >/dev/null
    }
done
src_root="$cache/source"
apt_dir="$src_root/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
# The source package comes from the mirror this system's own apt uses (a closed network may
# reach no other), read from its one-line or deb822 source lists; deb.debian.org otherwise.
debian_mirror() {
    local line uri
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$f" ] || continue
        while read -r line; do
            set -- $line
            if [ "${1:-}" = deb ] && [ "${3:-}" = bookworm ]; then
                echo "$2"
                return
            fi
        done <"$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] || continue
        uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
            /(^|\n)Suites:[^\n]*bookworm( |$|\n)/ && /(^|\n)Types:[^\n]*deb/ {
                for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, " "); print u[2]; exit }
            }' "$f")
        if [ -n "$uri" ]; then
            echo "$uri"
            return
        fi
    done
    echo "http://deb.debian.org/debian"
}
echo "deb-src $(debian_mirror) bookworm main" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Debug::NoLocking=1")
say "fetching qt6-base $debian_version source (private apt configuration in $apt_dir)"
apt-get "${apt_opts[@]}" update -qq
source_dir="$src_root/qtbase-everywhere-src-6.4.2"
if [ ! -d "$source_dir" ]; then
    (cd "$src_root" && apt-get "${apt_opts[@]}" source --only-source "qt6-base=$debian_version")
    # dpkg-source has applied debian/patches; ours makes the plug-in build without Direct2D.
    patch -d "$source_dir" -p1 <"$root/tools/qt_windows/qwindows-without-direct2d.patch"
fi

build_dir="$src_root/build${variant:+-static}"
rm -rf "$build_dir"
mkdir -p "$build_dir"
say "configuring and building Qt for Windows in $build_dir (about an hour)"
(cd "$build_dir" && "$source_dir/configure" -prefix "$prefix" -qt-host-path /usr -release "${linkage[@]}" \
    -nomake examples -nomake tests -no-opengl -no-dbus \
    -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-printsupport \
    -no-feature-vulkan -no-feature-tabletevent -no-feature-direct2d \
    -no-feature-androiddeployqt -no-feature-qmake -schannel -no-openssl \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype -qt-doubleconversion \
    -no-icu -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY) >&2
cmake --build "$build_dir" -j "${JOV_QT_WINDOWS_JOBS:-2}" >&2
rm -rf "$prefix"
cmake --install "$build_dir" >&2
echo "$origin" >"$stamp"
echo "$prefix"

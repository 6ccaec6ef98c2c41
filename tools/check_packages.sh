#!/usr/bin/env bash
# Makes the Linux packages of a build folder with CPack (.deb and .tar.gz) and checks what they
# hold: the .deb is unpacked into a clean folder with `dpkg -x`, the .tar.gz is listed.
#
#   tools/check_packages.sh build/linux
set -euo pipefail
build=$(realpath "${1:?usage: $0 <build folder>}")
out="$build/packages"
rm -rf "$out"
(cd "$build" && cpack -B "$out" >/dev/null)
deb=$(ls "$out"/jov-installer_*.deb)
tgz=$(ls "$out"/jov-installer-*.tar.gz)
echo "packages: $(basename "$deb") $(basename "$tgz")"

fail() { echo "package check failed: $*" >&2; exit 1; }

# Library packages come from dpkg-shlibdeps, so their names are the building system's; the
# check asks for the libraries by the start of their names only.
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libssl \
    libyaml-cpp ca-certificates; do
    grep -q "$pkg" <<<"$depends" || fail ".deb does not depend on $pkg: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail ".deb is not in section utils"

# Debian's own checker: not one error or warning.
if ! command -v lintian >/dev/null; then
    fail "lintian is not installed (tools/deps.sh installs it)"
fi
report=$(lintian --fail-on none "$deb" 2>&1 || true)
if grep -E '^(E|W): ' <<<"$report"; then
    fail "lintian reports errors or warnings on $(basename "$deb")"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
[ -x "$root/usr/lib/jov-installer/installer" ] || fail "no program in usr/lib/jov-installer"
for f in usr/lib/jov-installer/JOV_logo.ico usr/lib/jov-installer/JOV_logo_1000x1000.png \
    usr/share/applications/jov-installer.desktop usr/share/pixmaps/jov-installer.png \
    usr/share/doc/jov-installer/copyright usr/share/doc/jov-installer/changelog.gz \
    usr/share/man/man1/jov-installer.1.gz usr/share/man/man1/jov-cli.1.gz; do
    [ -s "$root/$f" ] || fail "$f missing from the .deb"
done
[ "$(readlink -f "$root/usr/bin/jov-installer")" = "$root/usr/lib/jov-installer/installer" ] \
    || fail "usr/bin/jov-installer does not lead to the program"
if grep -q "jov-cli" "$build/build.ninja" 2>/dev/null; then
    [ -x "$root/usr/bin/jov-cli" ] || fail "jov-cli missing from the .deb"
fi
grep -q '^Exec=jov-installer$' "$root/usr/share/applications/jov-installer.desktop" \
    || fail "desktop entry does not start jov-installer"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
desktop-file-validate "$root/usr/share/applications/jov-installer.desktop" \
    || fail "the desktop entry does not validate"
if ldd "$root/usr/lib/jov-installer/installer" | grep -q "not found"; then
    fail "the program needs libraries that are not there"
fi

listing=$(tar tzf "$tgz")
top=$(basename "$tgz" .tar.gz)
for f in bin/jov-installer lib/jov-installer/installer lib/jov-installer/JOV_logo_1000x1000.png \
    share/applications/jov-installer.desktop share/pixmaps/jov-installer.png; do
    grep -qx "$top/$f" <<<"$listing" || fail "$f missing from the .tar.gz"
done
echo "packages hold the program, its images, the desktop entry, the icon and the documents;"
echo "lintian reports no error or warning"

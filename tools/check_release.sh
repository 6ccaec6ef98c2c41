#!/usr/bin/env bash
# Checks the single-file Windows release (tools/windows_build.sh --release) from the built files:
#
#   1. the release folder holds exactly the two programs, README.txt (Windows line ends) and
#      SHA256SUMS, whose sums hold;
#   2. each program imports only DLLs of Windows itself, asks for them from the system folder
#      only (DependentLoadFlags), has the right subsystem, links in exactly its Qt plug-ins,
#      is stripped and names its symbol file with the right CRC;
#   3. a second build of the same sources in another folder gives the same bytes;
#   4. with a throw-away self-signed code-signing certificate both programs are signed, the
#      signature names the certificate, and without it the programs are byte for byte the
#      unsigned ones;
#   5. under Wine: the version resource and the manifest read back with the program's own
#      version readers and the Windows API; jov-cli.exe alone in an empty folder answers
#      --help, status --json and list --json against a loopback catalogue and installs a
#      build from it, while DLLs planted beside it under the names it might look for are
#      never loaded (a control program shows that this Wine does load such a DLL when asked
#      for it by name).
#
#   JOV_BUILD_DIR   build folder (default: <repo>/build); the release is <build>/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${JOV_BUILD_DIR:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
cross=x86_64-w64-mingw32
programs=("JOV Installer.exe" jov-cli.exe)
start=$(date +%s)

say() { echo "check_release: $*"; }
fail() {
    echo "check_release: FAIL: $*" >&2
    exit 1
}

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
# The copy built below has no ../shared beside it: both builds take Qt from the same place.
export JOV_QT_WINDOWS_DIR=${JOV_QT_WINDOWS_DIR:-$root/../shared/qt-windows}
launcher=()
if command -v ccache >/dev/null; then
    # For the rig's tools, as the test command builds them (the release build sets its own).
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
unset JOV_SIGN_PFX JOV_SIGN_PASSWORD JOV_SIGN_TIMESTAMP_URL JOV_RELEASE_DIR

work=$(mktemp -d "$build/release-check.XXXXXX")
source "$root/tools/lib/loopback_catalogue.sh"
cleanup() {
    [ -z "${loopback_pid:-}" ] || kill "$loopback_pid" 2>/dev/null || true
    if [ -n "${WINEPREFIX:-}" ]; then
        timeout 60 wineserver -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

say "== release build"
release=$(bash tools/windows_build.sh --release | tail -n 1)
symbols=$release-debug
[ "$release" = "$build/release" ] || fail "the release folder is $release, not $build/release"

say "== folder contents and sums"
listing=$(cd "$release" && LC_ALL=C ls -A)
want=$(printf '%s\n' "JOV Installer.exe" README.txt SHA256SUMS jov-cli.exe)
[ "$listing" = "$want" ] || fail "release folder holds: $(echo $listing)"
(cd "$release" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not hold"
summed=$(awk '{ sub(/^[0-9a-f]+  /, ""); print }' "$release/SHA256SUMS" | LC_ALL=C sort)
[ "$summed" = "$(printf '%s\n' "JOV Installer.exe" README.txt jov-cli.exe)" ] ||
    fail "SHA256SUMS covers: $summed"
[ -s "$release/README.txt" ] || fail "README.txt is empty"
if grep -qv $'\r$' "$release/README.txt"; then
    fail "README.txt has a line without a Windows line end"
fi
grep -q "JOV Installer 2.0.7" "$release/README.txt" || fail "README.txt does not name the version"

say "== imports, subsystem, plug-ins, symbols"
WINEPREFIX=$work/wine
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
timeout 300 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
system32=$WINEPREFIX/drive_c/windows/system32
[ -f "$system32/kernel32.dll" ] || fail "the Wine prefix has no system32"
for exe in "${programs[@]}"; do
    headers=$("$cross-objdump" -p "$release/$exe")
    dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
    [ -n "$dlls" ] || fail "$exe: no imports found"
    while read -r dll; do
        case "${dll,,}" in
        qt6* | lib*) fail "$exe imports $dll" ;;
        # API sets: names the loader maps onto system DLLs, never looked up as files.
        api-ms-win-*) continue ;;
        esac
        # A DLL of Windows itself: one that Wine's system folder holds too.
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
            fail "$exe imports $dll, which is no system DLL"
    done <<<"$dlls"
    say "$exe imports: $(echo $dlls)"

    # Windows 10 and later take the imports from the system folder only, never from the
    # program's folder (LOAD_LIBRARY_SEARCH_SYSTEM32).
    flags=$(python3 tools/pe_load_config.py --check "$release/$exe") ||
        fail "$exe has no load configuration"
    [ "$flags" = 0x800 ] || fail "$exe: DependentLoadFlags is $flags, not 0x800"

    case "$exe" in
    "JOV Installer.exe") subsystem="(Windows GUI)" ;;
    *) subsystem="(Windows CUI)" ;;
    esac
    grep -q "^Subsystem.*$subsystem" <<<"$headers" || fail "$exe is not $subsystem"

    # The unstripped program still has the symbols that name each linked-in plug-in.
    built="$build/windows-release/bin/$exe"
    plugins=$("$cross-nm" "$built" | sed -n 's/.* T _Z[0-9]*qt_static_plugin_\([A-Za-z]*\)v$/\1/p' |
        LC_ALL=C sort -u)
    case "$exe" in
    "JOV Installer.exe")
        want=$(printf '%s\n' QICOPlugin QSchannelBackend QWindowsIntegrationPlugin)
        ;;
    *) want=QSchannelBackend ;;
    esac
    [ "$plugins" = "$want" ] || fail "$exe links the plug-ins: $(echo $plugins)"

    sections=$("$cross-objdump" -h "$release/$exe")
    ! grep -q ' \.debug_' <<<"$sections" || fail "$exe still has debug sections"
    debug="$symbols/${exe%.exe}.debug"
    "$cross-objdump" -h "$debug" | grep -q ' \.debug_info ' || fail "$debug has no .debug_info"
    "$cross-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$release/$exe" \
        "$work/dumped.exe" || fail "$exe has no .gnu_debuglink"
    python3 - "$work/debuglink" "$debug" <<'PY' || fail "$exe: .gnu_debuglink does not match"
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[: link.index(b"\0")].decode()
crc = struct.unpack("<I", link[-4:])[0]
data = open(sys.argv[2], "rb").read()
sys.exit(0 if name == os.path.basename(sys.argv[2]) and crc == zlib.crc32(data) else 1)
PY
    # The symbols name files by mapped folders only ("." for the sources, "build", "qt"): a
    # builder's folder in them would change their CRC, and so the program, with the folder.
    qt_prefix=$(bash tools/qt_windows.sh --static | tail -n 1)
    for folder in "$root" "$build" "$qt_prefix"; do
        ! grep -aqF "$folder/" "$debug" || fail "$debug names the builder's folder $folder"
    done
    say "$exe: $(stat -c %s "$release/$exe") bytes stripped, symbols $(stat -c %s "$debug") bytes"
done

say "== a second build of the same sources in another folder"
# The copy sits where the build folder's relative path to it is the same as here, as the
# moc files name the headers by relative paths.
rel=$(realpath --relative-to="$root" "$build")
case "$rel" in
..*) fail "the build folder $build must lie inside $root for the comparison" ;;
esac
copy=$work/src
mkdir -p "$copy"
git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 tar -c --no-recursion -f - --) | tar -x -C "$copy"
# Compiled for real: the release build gives the compiler cache absolute paths, so nothing
# of the first build is served to this one.
second=$(JOV_BUILD_DIR="$copy/$rel" bash "$copy/tools/windows_build.sh" --release | tail -n 1)
for f in "${programs[@]}" README.txt SHA256SUMS; do
    if ! cmp "$release/$f" "$second/$f"; then
        cmp -l "$release/$f" "$second/$f" | head -n 20 >&2
        fail "$f differs between the two builds"
    fi
done
for exe in "${programs[@]}"; do
    cmp "$symbols/${exe%.exe}.debug" "$second-debug/${exe%.exe}.debug" ||
        fail "${exe%.exe}.debug differs between the two builds"
done
say "the two builds are byte-identical"

say "== signing with a throw-away certificate"
subject="JOV Release Check $$"
password=check-$$-$RANDOM
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$subject/O=JOV Project" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
    -keyout "$work/sign.key" -out "$work/sign.crt" 2>/dev/null
openssl pkcs12 -export -inkey "$work/sign.key" -in "$work/sign.crt" -out "$work/sign.pfx" \
    -passout "pass:$password"
signed=$(JOV_RELEASE_DIR="$work/signed" JOV_SIGN_PFX="$work/sign.pfx" \
    JOV_SIGN_PASSWORD="$password" bash tools/windows_build.sh --release | tail -n 1)
[ "$signed" = "$work/signed" ] || fail "the signed release went to $signed"
(cd "$signed" && sha256sum --quiet --strict -c SHA256SUMS) ||
    fail "SHA256SUMS of the signed release does not hold"
for exe in "${programs[@]}"; do
    # The chain of a self-signed certificate cannot verify; the signer must be named.
    verify=$(osslsigncode verify -in "$signed/$exe" 2>&1 || true)
    grep -q "Signer's certificate" <<<"$verify" || fail "$exe: no signature found: $verify"
    grep -q "CN=$subject" <<<"$verify" || fail "$exe: the signature does not name $subject"
    osslsigncode remove-signature -in "$signed/$exe" -out "$work/unsigned.exe" >/dev/null
    # Signing also fills in the header's checksum and pads the file to 8 bytes before the
    # signature; every other byte must stay as built.
    python3 - "$work/unsigned.exe" "$release/$exe" <<'PY' ||
import struct, sys
def without_checksum(path):
    data = bytearray(open(path, "rb").read())
    checksum = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    data[checksum : checksum + 4] = bytes(4)
    return data
removed, built = without_checksum(sys.argv[1]), without_checksum(sys.argv[2])
padding = removed[len(built) :]
sys.exit(0 if removed[: len(built)] == built and len(padding) < 8 and not any(padding) else 1)
PY
        fail "$exe without its signature is not the unsigned program"
    rm -f "$work/unsigned.exe"
    unsigned=$(osslsigncode verify -in "$release/$exe" 2>&1 || true)
    ! grep -q "Signer's certificate" <<<"$unsigned" || fail "$exe was signed without a key"
done
say "both programs signed by CN=$subject"

say "== under Wine: version resource and manifest"
rig=$build/windows
cmake -S . -B "$rig" -G Ninja -DJOV_WINDOWS_RIG=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}" >/dev/null
cmake --build "$rig" -j "${JOV_JOBS:-$(nproc)}" --target release_check_tools >/dev/null
probe=$rig/bin/release_probe.exe
for exe in "${programs[@]}"; do
    case "$exe" in
    "JOV Installer.exe") description="JOV Installer" manifest=installer.manifest ;;
    *) description="JOV Installer command line" manifest=jov-cli.manifest ;;
    esac
    want=$(
        cat <<EOF
reader=2.0.7
pe_reader=2.0.7
FileVersion=2.0.7.0
ProductVersion=2.0.7
ProductName=JOV Installer
FileDescription=$description
CompanyName=JOV Project
LegalCopyright=Copyright (C) JOV Project
OriginalFilename=$exe
EOF
    )
    got=$(timeout 120 wine "$probe" "Z:$release/$exe" | tr -d '\r') ||
        fail "release_probe could not read $exe"
    [ "$got" = "$want" ] || fail "$exe: version resource reads
$got"
    timeout 120 wine "$probe" "Z:$release/$exe" --manifest "Z:$work/manifest.xml" ||
        fail "$exe carries no manifest (RT_MANIFEST 1)"
    cmp "$work/manifest.xml" "resources/$manifest" || fail "$exe: manifest is not $manifest"
    for needle in 'level="asInvoker"' '<longPathAware[^>]*>true</longPathAware>' \
        '<dpiAware[^>]*>true</dpiAware>' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
        'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
        grep -q -- "$needle" "$work/manifest.xml" || fail "$exe: manifest lacks $needle"
    done
    ! grep -q activeCodePage "$work/manifest.xml" || fail "$exe: manifest sets a code page"
    say "$exe: version 2.0.7, $exe, manifest $manifest"
done

say "== under Wine: jov-cli.exe alone in an empty folder, DLLs planted beside it"
# The DLLs of the folder build, which a program linked against them would load from its own
# folder, and version.dll, which Qt imports. Wine takes its own version.dll before one in the
# program's folder and does not read DependentLoadFlags (checked above); Windows would take a
# planted version.dll without that flag, as it is no known DLL. So for that one name the
# control below cannot show a load, and the check sees what Wine does.
loadable=(Qt6Core.dll Qt6Network.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
planted=(version.dll "${loadable[@]}")
control=$WINEPREFIX/drive_c/jov-control
alone=$WINEPREFIX/drive_c/jov-alone
mkdir -p "$control" "$alone"
cp "$rig/bin/load_by_name.exe" "$control/"
for dll in "${planted[@]}"; do
    cp "$rig/bin/planted.dll" "$control/$dll"
    cp "$rig/bin/planted.dll" "$alone/$dll"
done
(cd "$control" && timeout 120 wine 'C:\jov-control\load_by_name.exe' "${loadable[@]}") ||
    fail "the control program could not load the planted DLLs"
for dll in "${loadable[@]}"; do
    [ -f "$control/$dll.loaded" ] || fail "control: a planted $dll loaded by name left no mark"
done
cp "$release/jov-cli.exe" "$alone/"

help=$(cd "$alone" && timeout 120 wine 'C:\jov-alone\jov-cli.exe' --help | tr -d '\r') ||
    fail "jov-cli.exe --help failed"
grep -q "JOV Installer 2\.0\.7" <<<"$help" || fail "jov-cli.exe --help names no version: $help"

catalogue=$work/catalogue
start_loopback_catalogue "$catalogue" "$work/server.log" || fail "no loopback catalogue"
port=$loopback_port
python3 tools/demo/make_demo.py --base "http://127.0.0.1:$port" --catalogue "$catalogue" \
    --launcher "$WINEPREFIX/drive_c/jov-launcher" >/dev/null

status=$(cd "$alone" && timeout 120 wine 'C:\jov-alone\jov-cli.exe' status --json \
    --path 'C:\jov-launcher' | tr -d '\r') || fail "jov-cli.exe status --json failed: $status"
python3 - "$status" <<'PY' || fail "jov-cli.exe status --json: $status"
import json, sys
doc = json.loads(sys.argv[1])
sys.exit(0 if doc["state"] and doc["launcher"]["version"] else 1)
PY
list=$(cd "$alone" && JOV_HANDLER_BASE="http://127.0.0.1:$port" timeout 120 wine \
    'C:\jov-alone\jov-cli.exe' list --json --path 'C:\jov-launcher' | tr -d '\r') ||
    fail "jov-cli.exe list --json against the loopback catalogue failed: $list"
python3 - "$list" <<'PY' || fail "jov-cli.exe list --json lists no build: $list"
import json, sys
doc = json.loads(sys.argv[1])
builds = [b for p in doc["projects"] for b in p["builds"]]
sys.exit(0 if builds and doc["launcher"]["version"] else 1)
PY
grep -q "GET /" "$work/server.log" || fail "the loopback catalogue was never asked"

# An installation by the command line alone: the build's archive in place, its backup and the
# launcher's own archive kept, and the state read back as installed.
launcher_asar=$WINEPREFIX/drive_c/jov-launcher/resources/app.asar
original_sum=$(sha256sum <"$launcher_asar")
installed=$(cd "$alone" && JOV_HANDLER_BASE="http://127.0.0.1:$port" timeout 300 wine \
    'C:\jov-alone\jov-cli.exe' install jov-stable@2.3.1 --yes --path 'C:\jov-launcher' 2>&1 |
    tr -d '\r') || fail "jov-cli.exe install failed: $installed"
[ "$(sha256sum <"$launcher_asar")" = "$(sha256sum <"$catalogue/builds/jov-stable-2.3.1.asar")" ] ||
    fail "jov-cli.exe install left another app.asar: $installed"
[ "$(sha256sum <"$WINEPREFIX/drive_c/jov-launcher/resources/jov_backups/original.app.asar")" = \
    "$original_sum" ] || fail "jov-cli.exe install kept no original app.asar"
status=$(cd "$alone" && timeout 120 wine 'C:\jov-alone\jov-cli.exe' status --json \
    --path 'C:\jov-launcher' | tr -d '\r') || fail "jov-cli.exe status --json failed: $status"
python3 - "$status" <<'PY' || fail "jov-cli.exe status --json after the install: $status"
import json, sys
doc = json.loads(sys.argv[1])
sys.exit(0 if doc["state"] == "installed" and doc["recorded_build"]["build_id"] == "jov-stable:2.3.1" else 1)
PY

for dll in "${planted[@]}"; do
    [ ! -e "$alone/$dll.loaded" ] || fail "jov-cli.exe loaded the $dll planted beside it"
done
say "jov-cli.exe ran alone (--help, status --json, list --json, install); no planted DLL was loaded"

say "all checks passed in $(($(date +%s) - start)) s"

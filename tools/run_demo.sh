#!/usr/bin/env bash
# Installs what is needed, builds, starts the demo catalogue on loopback, makes a demo RSI
# Launcher inside a Wine prefix of a fake home folder (recorded by a Lutris game file, as Linux
# players keep it) and starts the installer against them, with HOME set to that fake home so
# Auto search finds the launcher there. The catalogue stops when the
# installer exits. Safe to run again: the demo launcher is reset to its original archive.
#
#   JOV_DEMO_DIR   where the demo catalogue and launcher go (default: build/demo)
#   JOV_DEMO_AUTOCLOSE=1  (for CI) start the installer and close it again after a moment
#   JOV_DEMO_CLI=1 run jov-cli with the arguments instead of the installer (it finds the demo
#                  launcher in the fake home as Auto search does), e.g.
#                  JOV_DEMO_CLI=1 bash tools/run_demo.sh install jov-stable
#   JOV_DEMO_SIGN=1  sign the demo manifest with a key made on the first such run
#                  ($JOV_DEMO_DIR/catalogue.key) and build the installer with its public key
#                  (JOV_CATALOGUE_PUBLIC_KEY), so the catalogue's signature is checked; without
#                  it the build goes back to no key
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh
build=${JOV_BUILD_DIR:-$root/build}
demo=${JOV_DEMO_DIR:-$build/demo}
key="$demo/catalogue.key"
public_key=
sign=()
if [ "${JOV_DEMO_SIGN:-}" = 1 ]; then
    python3 tools/demo/make_demo.py --make-key "$key"
    public_key=$(cat "$key.pub")
    sign=(--sign "$key")
fi
# The key (or none) is a build setting: only the file that holds it is compiled again.
cmake -S . -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DJOV_CATALOGUE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build "$build/linux" -j "$(nproc)" --target installer jov-cli jov_devserver

catalogue="$demo/catalogue"
home="$demo/home"
mkdir -p "$catalogue"
port_file="$demo/catalogue.port"
rm -f "$port_file"

"$build/linux/tools/devserver/jov_devserver" --root "$catalogue" --port-file "$port_file" \
    >"$demo/catalogue.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$demo/catalogue.log"; exit 1; }
    sleep 0.1
done
[ -s "$port_file" ] || { echo "demo catalogue did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$port_file")"
launcher=$(python3 tools/demo/make_demo.py --base "$base" --catalogue "$catalogue" --home "$home" \
    "${sign[@]}")
signature_note="none (JOV_DEMO_SIGN=1 signs the catalogue)"
[ -z "$public_key" ] || signature_note="manifest.json.minisig by $key, checked against $key.pub"

cat <<MSG

  Demo catalogue:  $base  (requests are logged to $demo/catalogue.log)
  Demo home:       $home  (the installer runs with HOME set to it)
  Demo launcher:   $launcher
                   Press "Auto search" on the second page: it is found in the Lutris prefix.
  Hidden project:  type the token  jov-nightly  on the build page.
  Signature:       $signature_note

MSG

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting the installer offscreen."
    export QT_QPA_PLATFORM=offscreen
fi
export JOV_HANDLER_BASE="$base"
# The display stays reachable once HOME points elsewhere.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
if [ "${JOV_DEMO_CLI:-}" = 1 ]; then
    "$build/linux/jov-cli" "$@"
elif [ "${JOV_DEMO_AUTOCLOSE:-}" = 1 ]; then
    "$build/linux/installer" "$@" &
    app=$!
    # Until the catalogue has served what the installer asks for first (at most 30 s), then it
    # must still be running: an installer that failed at start-up has exited by then.
    wanted="GET /v2/content/manifest.json 200"
    [ -z "$public_key" ] || wanted="GET /v2/content/manifest.json.minisig 200"
    for _ in $(seq 300); do
        grep -q "$wanted" "$demo/catalogue.log" && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app" || { wait "$app"; echo "installer exited early: $?"; exit 1; }
    kill "$app"
    wait "$app" || true
    grep -q "GET /v2/content/manifest.json 200" "$demo/catalogue.log" \
        || { echo "the installer did not fetch the demo manifest"; exit 1; }
    if [ -n "$public_key" ]; then
        grep -q "GET /v2/content/manifest.json.minisig 200" "$demo/catalogue.log" \
            || { echo "the installer did not fetch the manifest's signature"; exit 1; }
    fi
    echo "demo run: installer started and fetched the demo manifest"
else
    "$build/linux/installer" "$@"
fi

# Sourced by scripts that serve a folder on loopback for a Windows program under Wine (whose
# own catalogue server is a Linux program): Python's file server on a free port.
#
#   start_loopback_catalogue <folder> <log file>
#
# Sets loopback_port and loopback_pid, or says why on standard error and returns 1. The caller
# stops the server (kill "$loopback_pid") when it is done.
start_loopback_catalogue() {
    local folder=$1 log=$2
    mkdir -p "$folder"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$folder" >"$log" 2>&1 &
    loopback_pid=$!
    loopback_port=
    # The server names its port on its first line; ten seconds is far more than it needs.
    for _ in $(seq 100); do
        loopback_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$log" | head -n 1)
        [ -n "$loopback_port" ] && return 0
        if ! kill -0 "$loopback_pid" 2>/dev/null; then
            echo "the loopback catalogue did not start: $(cat "$log")" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "the loopback catalogue named no port within 10 s" >&2
    return 1
}

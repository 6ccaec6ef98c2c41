# Sourced by scripts that serve a folder on loopback for a Windows program under Wine (whose
# own catalogue server is a Linux program): Python's file server on a free port.
#
#   start_loopback_catalogue <folder> <log file>
#
# Sets loopback_port and loopback_pid, or says why on standard error and returns 1. The
# server's requests go to the log. The caller stops the server (kill "$loopback_pid").
start_loopback_catalogue() {
    local folder=$1 log=$2 fifo line
    mkdir -p "$folder"
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/jov-catalogue.XXXXXX")
    mkfifo "$fifo"
    # The server names its port on the first line of its output, read from a pipe as it comes;
    # the read is kept open for the server's life.
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$folder" >"$fifo" 2>"$log" &
    loopback_pid=$!
    exec {loopback_fd}<"$fifo"
    rm -f "$fifo"
    loopback_port=
    if IFS= read -r -t 10 -u "$loopback_fd" line; then
        echo "$line" >>"$log"
        loopback_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' <<<"$line")
    fi
    if [ -z "$loopback_port" ]; then
        echo "the loopback catalogue named no port within 10 s: $(cat "$log")" >&2
        return 1
    fi
}

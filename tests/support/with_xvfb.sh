#!/bin/sh
# Runs a command against a private Xvfb display of its own, which ends with the command. The server
# picks a free display number itself, so several of these can run at once.
set -u
state=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$state/display" \
    >"$state/log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT INT TERM
tries=0
while ! grep -q '[0-9]' "$state/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "with_xvfb.sh: Xvfb did not start" >&2
        cat "$state/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
DISPLAY=":$(tr -d '\n' < "$state/display")"
export DISPLAY
"$@"

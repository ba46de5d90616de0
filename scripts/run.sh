#!/usr/bin/env bash
# Shows the installer doing its job on this machine, with nothing from outside: it sets up the
# machine, builds a demo flavour of the installer (build/demo) that trusts a CA made for the demo
# and fetches its setup JSON from 127.0.0.1, makes a small sample product (ZIP archive and setup
# JSON), serves both over HTTPS on loopback, and starts the installer.
#
#   bash scripts/run.sh [--real-home] [installer arguments...]
#
# With $DISPLAY set the installer opens in a real window: press Install. Without a display it
# runs under Xvfb with "force" (installs at once) and screenshots are saved in .demo/screenshots/.
# Everything the installer writes goes below .demo/home (a HOME and XDG folders of its own);
# --real-home installs into your real data folder and desktop instead. Arguments go to the
# installer, so "bash scripts/run.sh uninstall" removes the sample again. The last line says how
# to undo what the run left: remove the sample while a version is installed, else install it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

real_home=0
if [ "${1:-}" = "--real-home" ]; then
    real_home=1
    shift
fi

bash scripts/setup.sh

demo="$repo/.demo"
mkdir -p "$demo"
server_py="$repo/tests/support/fixed_port_server.py"

# The CA and the port are compiled into the demo build, so both are made once and kept; a port
# that has been taken in the meantime gives way to a new one (and a rebuild).
python3 "$server_py" make-ca "$demo/ca"
port=$(cat "$demo/port" 2>/dev/null || true)
if [ -z "$port" ] || ! python3 -c "
import socket, sys
s = socket.socket()
try:
    s.bind(('127.0.0.1', int(sys.argv[1])))
except OSError:
    sys.exit(1)" "$port"; then
    port=$(python3 "$server_py" free-port "$demo")
    echo "$port" > "$demo/port"
fi
base_url="https://127.0.0.1:$port"

cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINSTALLER_BUILD_TESTS=OFF -DINSTALLER_BUILD_BENCH=OFF \
    -DINSTALLER_DOWNLOAD_HOST="127.0.0.1:$port" \
    -DINSTALLER_JSON_API_URL="$base_url/api" \
    -DINSTALLER_EXTRA_CA_FILE="$demo/ca/ca.pem"
cmake --build build/demo -j "$(nproc)" --target marrowgleam-installer
program="$repo/build/demo/app/marrowgleam-installer"

# The sample product and the server's replies: the callback API answers every call, and the
# archive comes in small pieces so that the progress can be seen.
rm -rf "$demo/server-root" "$demo/server"
mkdir -p "$demo/server"
archive=$(python3 tests/support/sample_product.py --root "$demo/server-root" --base-url "$base_url" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["archive"])')
python3 - "$demo/server/routes.json" "$demo/server-root" "$archive" <<'EOF'
import json, os, sys
routes_file, root, archive = sys.argv[1:]
relative = os.path.relpath(archive, root)
json.dump({"routes": {
    "POST /api": {"status": 200, "content_type": "application/json",
                  "body": json.dumps({"uid": "demo"})},
    "/" + relative: {"file": relative, "content_type": "application/zip",
                     "chunk_size": 32768, "chunk_delay": 0.25},
}}, open(routes_file, "w"))
EOF

python3 "$server_py" serve --detach-stdin --ca-dir "$demo/ca" --port "$port" \
    --state "$demo/server" --root "$demo/server-root" < /dev/null > "$demo/server/started" &
server_pid=$!
xvfb_pid=""
cleanup() {
    kill "$server_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$demo/server/started" ] && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The demo server did not start" >&2; exit 1; }
    sleep 0.1
done
echo "Serving the sample product at $base_url/zw/setup/package.json"

if [ "$real_home" -eq 0 ]; then
    # The X server's key stays where it was when HOME moves.
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    export HOME="$demo/home"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
    export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$demo/runtime" TMPDIR="$demo/tmp"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR" \
        "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi
data_folder="${XDG_DATA_HOME:-$HOME/.local/share}/Marrowgleam"

status=0
if [ -n "${DISPLAY:-}" ]; then
    "$program" "$@" || status=$?
else
    shots="$demo/screenshots"
    rm -rf "$shots"
    mkdir -p "$shots"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" \
        > "$demo/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do grep -q '[0-9]' "$demo/display" 2>/dev/null && break; sleep 0.1; done
    export DISPLAY=":$(tr -d '\n' < "$demo/display")"
    # The callback API's record of what happened, one action per line.
    actions() {
        python3 -c "
import base64, json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r['path'] == '/api':
        print(json.loads(base64.b64decode(r['body_base64'])).get('action'))" \
            "$demo/server/requests.jsonl"
    }
    wait_for_action() { # NAMES (name|name...): up to 30 s, while the installer runs
        for _ in $(seq 300); do
            kill -0 "$installer_pid" 2>/dev/null || return 1
            actions | grep -qxE "$1" && return 0
            sleep 0.1
        done
        return 1
    }
    uninstalling=0
    for argument in "$@"; do
        case "${argument,,}" in *update*) uninstalling=0 ;; *uninstall*) uninstalling=1 ;; esac
    done

    "$program" force "$@" &
    installer_pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "Marrowgleam Installer" |
        head -n 1 || true)
    sleep 1.5
    import -window root "$shots/1-start.png"
    if [ "$uninstalling" -eq 1 ] && [ -n "$window" ]; then
        # Nobody is there to answer the question: press Yes, then close the result.
        xdotool windowfocus --sync "$window" key --clearmodifiers alt+y
        wait_for_action 'removed|failed' && sleep 0.3 && import -window root "$shots/2-result.png"
        xdotool windowfocus --sync "$window" key Escape
    elif wait_for_action installed; then
        # The success page shows for a moment before the installer closes itself.
        sleep 0.3
        import -window root "$shots/2-result.png"
    fi
    for _ in $(seq 100); do kill -0 "$installer_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$installer_pid" 2>/dev/null && kill "$installer_pid"
    wait "$installer_pid" || status=$?
    echo "Screenshots: $(ls "$shots"/*.png | tr '\n' ' ')"
fi

echo "Installer exit code: $status"
echo "Product folder: $data_folder"
if [ -d "$data_folder" ]; then
    (cd "$data_folder" && find . -maxdepth 2 | sort | sed 's/^/    /')
fi
echo "Callback API calls received:"
python3 -c "
import base64, json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r['path'] == '/api':
        body = json.loads(base64.b64decode(r['body_base64']))
        print('    ' + body.get('action', '?') + ' (' + body.get('mode', '?') + ')')" \
    "$demo/server/requests.jsonl"
[ "$real_home" -eq 0 ] && echo "Demo HOME: $HOME (remove .demo/ to start afresh)"
# The hint fits what is there now: a version left (installed, or not all removed) can be removed,
# otherwise the sample can be installed again.
again="bash scripts/run.sh"
[ "$real_home" -eq 1 ] && again="$again --real-home"
if [ -n "$(find "$data_folder" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' 2>/dev/null)" ]; then
    echo "Remove the sample again with: $again uninstall"
else
    echo "Install the sample again with: $again"
fi
exit "$status"

#!/usr/bin/env bash
# Renders every page of the install and the uninstall dialog (the success page after a long start
# text and a status line with an unbreakable file name among them), the installer self-update's
# strip, its download progress and its question to PNG files, in English and German at device pixel
# ratios 1 and 2, so the dialogs can be looked at. They are drawn on a virtual X server (1920x1080)
# that this script starts for itself and ends again.
# Usage: scripts/render-dialogs.sh [output folder]   (default: build/renders)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/renders}")
cmake -S . -B build/release -DINSTALLER_WERROR=ON >/dev/null
cmake --build build/release -j3 --target render_dialogs
mkdir -p "$out"

# -displayfd: the server picks a display number nobody uses and reports it, so no other program's
# display is ever drawn on.
state=$(mktemp -d "${TMPDIR:-/tmp}/render-dialogs.XXXXXX")
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$state/display" \
    >"$state/xvfb.log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tries=0
until grep -q '[0-9]' "$state/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "render-dialogs.sh: Xvfb did not start" >&2
        cat "$state/xvfb.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
display=":$(tr -d '\n' <"$state/display")"

tool=build/release/tests/ui/render_dialogs
render() { # render ENV...
    env "$@" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$tool" "$out"
}
status=0
for language in C.UTF-8 de_DE.UTF-8; do
    for ratio in 1 2; do
        render LANG="$language" LC_ALL="$language" LANGUAGE= QT_SCALE_FACTOR="$ratio" || status=1
    done
done
echo "Pages rendered to $out"
exit "$status"

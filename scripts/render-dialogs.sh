#!/usr/bin/env bash
# Renders every page of the install dialog to PNG files under a virtual X server, at device pixel
# ratios 1 and 2 and once with German texts, so the dialogs can be looked at.
# Usage: scripts/render-dialogs.sh [output folder]   (default: build/renders)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/renders}")
cmake -S . -B build/release -DINSTALLER_WERROR=ON >/dev/null
cmake --build build/release -j4 --target render_dialogs
mkdir -p "$out"

tool=build/release/tests/ui/render_dialogs
render() { # render ENV...
    env "$@" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" \
        "$tool" "$out"
}
render LANG=C.UTF-8 LC_ALL=C.UTF-8
render LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_SCALE_FACTOR=2
render LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
echo "Pages rendered to $out"

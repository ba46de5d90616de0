#!/usr/bin/env bash
# Installs, when missing, every Debian package that building, testing and running the installer need.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qtbase5-dev libqt5svg5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n
    qt5-image-formats-plugins libqt5svg5
    zlib1g-dev libssl-dev clang libclang-rt-14-dev
    xvfb xauth xdotool x11-utils imagemagick
    desktop-file-utils libglib2.0-bin dbus-x11
    zip unzip time curl openssl python3 ca-certificates
    libarchive-tools 7zip
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -q
    $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Sets up the machine and builds the installer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target marrowgleam-installer
echo "Built build/release/app/marrowgleam-installer"

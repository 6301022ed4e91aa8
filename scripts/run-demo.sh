#!/usr/bin/env bash
# Builds qbxplay and identifies the PLDs of a simulated heron board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target qbxplay
QBXPLAY_PORTS=sim ./build/qbxplay -board heron id

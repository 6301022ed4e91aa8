#!/usr/bin/env bash
# Builds qbxplay and runs every test: the steps in scripts/ci.d, in order.
# Nothing here reaches a real I/O port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for step in scripts/ci.d/*.sh; do
  echo "=== ${step##*/}"
  bash "$step"
done
echo "=== all test steps passed"

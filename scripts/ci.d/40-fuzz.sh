#!/usr/bin/env bash
# A short run of each fuzzer (about a minute, all side by side) from the
# seed corpus. Any crash, sanitizer report, leak, timeout or out-of-memory
# fails the step; the input that caused it is left in the artifacts folder.
#
#   scripts/ci.d/40-fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-${QBXPLAY_FUZZ_SECONDS:-60}}"
build="${QBXPLAY_FUZZ_BUILD:-build-fuzz}"

cmake -S . -B "$build" -DQBXPLAY_FUZZ=ON -DQBXPLAY_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$(command -v clang++)" >/dev/null
cmake --build "$build" -j"$(nproc)" --target qbx_fuzzers

seeds="$build/seeds"
rm -rf "$seeds"
bash fuzz/build-corpus.sh "$build" "$seeds"

# Every CI run starts from the seeds alone.
rm -rf "$build/ci-run"
exec bash fuzz/run-fuzzers.sh "$build" "$seeds" "$seconds" "$build/ci-run"

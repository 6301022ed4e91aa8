#!/usr/bin/env bash
# A longer fuzzing campaign: the fuzzers side by side, ten minutes each by
# default, with the corpus kept in build-fuzz/campaign so that the next
# campaign goes on from where this one stopped.
#
#   scripts/fuzz-campaign.sh [seconds per target]
#
# Prints the executions and coverage (cov/ft) each fuzzer reached; any
# finding is left in build-fuzz/campaign/artifacts and fails the campaign.
# Keep a finding as a regression test by copying it into
# tests/fuzz_regressions/<kind> (the target's name without qbx_fuzz_) and
# listing it in tests/regress_fuzz_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build="${QBXPLAY_FUZZ_BUILD:-build-fuzz}"

cmake -S . -B "$build" -DQBXPLAY_FUZZ=ON -DQBXPLAY_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$(command -v clang++)" >/dev/null
cmake --build "$build" -j"$(nproc)" --target qbx_fuzzers >/dev/null

seeds="$build/campaign-seeds"
rm -rf "$seeds"
bash fuzz/build-corpus.sh "$build" "$seeds"
exec bash fuzz/run-fuzzers.sh "$build" "$seeds" "$seconds" "$build/campaign"

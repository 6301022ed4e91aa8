#!/usr/bin/env bash
# The whole test suite again in a build with AddressSanitizer, UBSan and
# LeakSanitizer. Any sanitizer report fails the step, also one from a
# qbxplay process that a test started: every report is written to a log
# folder, which must stay empty.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${QBXPLAY_SANITIZE_BUILD:-build-asan}"
cxx="$(command -v clang++ || command -v g++)"

cmake -S . -B "$build" -DQBXPLAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null

logs="$(pwd)/$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="log_path=$logs/lsan"

cmake --build "$build" -j"$(nproc)"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

if compgen -G "$logs/*" >/dev/null; then
  echo "=== sanitizer reports:"
  for f in "$logs"/*; do
    echo "--- ${f##*/}"
    cat "$f"
  done
  status=1
fi
exit "$status"

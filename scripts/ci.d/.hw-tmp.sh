#!/usr/bin/env bash
# The hardware variant (real I/O ports through the x86 port instructions):
# configured and compiled, warnings counted as errors, and never run. Also
# checks that port instructions stay in the hardware backend's own files.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${QBXPLAY_HARDWARE_BUILD:-build-hardware}"

stray="$(grep -rnE '\b(inb|outb|inw|outw|inl|outl|inb_p|outb_p|ioperm|iopl)[[:space:]]*\(|sys/io\.h' \
  --include='*.cpp' --include='*.cc' --include='*.h' \
  app board format image interp jtag platform qbxtool sim tests bench tools fuzz 2>/dev/null \
  | grep -vE '^platform/hw_[^/]*\.cpp:' || true)"
if [ -n "$stray" ]; then
  echo "port instructions outside platform/hw_*.cpp:" >&2
  echo "$stray" >&2
  exit 1
fi

case "$(uname -m)" in
  x86_64 | i?86) ;;
  *)
    echo "not an x86 machine ($(uname -m)): the hardware variant is not built here"
    exit 0
    ;;
esac

cmake -S . -B "$build" -DQBXPLAY_HARDWARE=ON -DQBXPLAY_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-Werror" >/dev/null
cmake --build "$build" -j3
# Built to prove it compiles; running it could reach a real port.
test -x "$build/qbxplay"
echo "hardware variant built in $build (not run)"

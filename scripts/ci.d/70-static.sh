#!/usr/bin/env bash
# The static single-file hardware builds for boards without a package
# manager, x86-64 and i686 (-m32 with the multilib compilers): configured
# with -DQBXPLAY_STATIC=ON, compiled with warnings as errors, checked with
# `file` for static linking and architecture, and the i686 one packaged
# (qbxplay_*_i386.deb, no dependencies). Never run: a hardware binary could
# reach a real I/O port.
set -euo pipefail
cd "$(dirname "$0")/../.."
x86_64="${QBXPLAY_STATIC_BUILD:-build-static}"
i686="${QBXPLAY_STATIC_I686_BUILD:-build-static-i686}"

fail() {
  echo "static build check failed: $*" >&2
  exit 1
}

if [ "$(uname -m)" != x86_64 ]; then
  echo "not an x86-64 machine ($(uname -m)): the static x86 builds are not made here"
  exit 0
fi

# CMAKE_COMPILE_WARNING_AS_ERROR (CMake 3.24) rather than -Werror in the flags,
# which would replace the toolchain file's -m32.
options=(-DQBXPLAY_HARDWARE=ON -DQBXPLAY_STATIC=ON -DQBXPLAY_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
cmake -S . -B "$x86_64" "${options[@]}" >/dev/null
cmake -S . -B "$i686" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake "${options[@]}" >/dev/null
# getaddrinfo's static-linking note is the linker's, not a compiler warning.
cmake --build "$x86_64" -j"$(nproc)" --target qbxplay qbxtool >/dev/null
cmake --build "$i686" -j"$(nproc)" --target qbxplay qbxtool >/dev/null

# check_static FILE ARCHITECTURE-TEXT
check_static() {
  local what
  what="$(file -b "$1")"
  case "$what" in
    *"$2"*"statically linked"*) echo "$1: $what" ;;
    *) fail "$1 is not a static $2 executable: $what" ;;
  esac
}
for exe in qbxplay qbxtool; do
  check_static "$x86_64/$exe" "ELF 64-bit LSB executable, x86-64"
  check_static "$i686/$exe" "ELF 32-bit LSB executable, Intel 80386"
done

rm -f "$i686"/*.deb
(cd "$i686" && cpack -G DEB >/dev/null)
debs=("$i686"/qbxplay_*_i386.deb)
[ -f "${debs[0]}" ] || fail "no qbxplay_*_i386.deb in $i686"
[ -z "$(dpkg-deb -f "${debs[0]}" Depends)" ] || fail "${debs[0]}: a static build depends on nothing"
echo "${debs[0]}: $(dpkg-deb -f "${debs[0]}" Package) $(dpkg-deb -f "${debs[0]}" Architecture), no dependencies"
echo "static builds made (not run)"

#!/usr/bin/env bash
# The Debian packages: `cpack -G DEB` in the hardware build (package
# qbxplay, the one for the boards) and in the standard build (qbxplay-sim,
# which only simulates), each checked for its name, description, conflict,
# file list and the build its man pages name. Neither is installed here, and nothing of the hardware
# build is run: it could reach a real I/O port.
set -euo pipefail
cd "$(dirname "$0")/../.."
hardware="${QBXPLAY_HARDWARE_BUILD:-build-hardware}"
standard="${QBXPLAY_BUILD:-build}"

fail() {
  echo "package check failed: $*" >&2
  exit 1
}

# check_deb FILE PACKAGE DESCRIPTION-TEXT CONFLICT MAN-PAGE-TEXT
check_deb() {
  local deb="$1" name="$2" text="$3" conflict="$4" build_line="$5"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: package name is not $name"
  dpkg-deb -f "$deb" Description | grep -qF "$text" || fail "$deb: description does not say '$text'"
  [ "$(dpkg-deb -f "$deb" Conflicts)" = "$conflict" ] || fail "$deb: does not conflict with $conflict"
  # Regular files only, without the leading ./usr/.
  diff <(bash scripts/installed-files.sh) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort) ||
    fail "$deb: files differ from scripts/installed-files.sh"
  # The man pages in the package name its build.
  for page in qbxplay.1 qbxtool.1; do
    # grep reads to the end: with -q it would stop at the line, and tar,
    # cut off mid-page, would fail the pipeline.
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/man/man1/$page" | grep -F "$build_line" >/dev/null ||
      fail "$deb: $page does not say '$build_line'"
  done
  echo "$deb: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version) $(dpkg-deb -f "$deb" Architecture)," \
    "depends on: $(dpkg-deb -f "$deb" Depends)"
}

case "$(uname -m)" in
  x86_64 | i?86)
    # The configuration of 20-hardware-build.sh, so its build is reused.
    cmake -S . -B "$hardware" -DQBXPLAY_HARDWARE=ON -DQBXPLAY_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-Werror" >/dev/null
    cmake --build "$hardware" -j"$(nproc)" >/dev/null
    rm -f "$hardware"/*.deb
    (cd "$hardware" && cpack -G DEB >/dev/null)
    debs=("$hardware"/qbxplay_*.deb)
    [ -f "${debs[0]}" ] || fail "no qbxplay_*.deb in $hardware"
    check_deb "${debs[0]}" qbxplay "hardware build" qbxplay-sim "comes with the hardware build"
    dpkg-deb -f "${debs[0]}" Depends | grep -q libc6 || fail "${debs[0]}: no dependency on the C library"
    ;;
  *)
    echo "not an x86 machine ($(uname -m)): no hardware package here"
    ;;
esac

cmake -S . -B "$standard" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$standard" -j"$(nproc)" >/dev/null
rm -f "$standard"/*.deb
(cd "$standard" && cpack -G DEB >/dev/null)
debs=("$standard"/qbxplay-sim_*.deb)
[ -f "${debs[0]}" ] || fail "no qbxplay-sim_*.deb in $standard"
check_deb "${debs[0]}" qbxplay-sim "only simulates" qbxplay "comes with the standard build"

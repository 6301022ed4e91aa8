#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages qbxplay builds and tests with, when any
# is missing.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev liblzma-dev clang libclang-rt-14-dev)
# OpenOCD: the remote_bitbang client and SVF player the interoperability tests run.
packages+=(openocd)
# Man-page lint and rendering at 80 columns, the package checks
# (dpkg-shlibdeps for the Depends field) and the static builds' `file`
# check; the 32-bit static build's compilers.
packages+=(mandoc man-db dpkg-dev file)
[ "$(uname -m)" != x86_64 ] || packages+=(gcc-multilib g++-multilib)
# JSON for qbxtool dump --json and qbxplay's run report (header-only).
packages+=(nlohmann-json3-dev)
# The fleet tests: the Ansible collection run by ansible-core, the run
# reports checked against their schema, one board reached over a real sshd.
packages+=(ansible-core python3-jsonschema openssh-server openssh-client)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

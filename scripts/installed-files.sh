#!/usr/bin/env bash
# Prints, one a line and sorted, the files `cmake --install` puts under the
# prefix (the Debian package holds the same under usr/). The install and
# package steps of CI compare what they find with this list.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  printf '%s\n' bin/qbxplay bin/qbxtool \
    share/man/man1/qbxplay.1 share/man/man1/qbxtool.1 \
    share/qbxplay/qbxplay.id share/qbxplay/qbxplay-report.schema.json \
    share/bash-completion/completions/qbxplay share/bash-completion/completions/qbxtool \
    share/doc/qbxplay/README.md
  find examples -type f \( -name '*.qbx' -o -name '*.md' \) | sed 's|^|share/qbxplay/|'
  if [ -d contrib/openocd ]; then
    find contrib/openocd -type f | sed 's|^contrib/|share/qbxplay/|'
  fi
} | LC_ALL=C sort

#!/usr/bin/env bash
# Builds the fuzzers' seed corpora from the project's own images and examples.
#
#   fuzz/build-corpus.sh <fuzz build folder> <output folder>
#
# <output folder>/play gets the built-in images and small programs written by
# qbx_make_seeds, every examples/*.qbx, every .qbx the builds have written
# (the generated built-in images among them) and the kept play findings.
# <output folder>/iddb gets fuzz/seeds/iddb/*, every qbxplay.id or *.id file
# of the tree and the kept database findings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
out="$2"
mkdir -p "$out/play" "$out/iddb"
out="$(cd "$out" && pwd)"

"$build/fuzz/qbx_make_seeds" "$out/play"

# Copies each file found, named by its path so that equal names don't clash.
copy_found() {
  local dest="$1"
  shift
  while IFS= read -r -d '' f; do
    local rel="${f#"$root"/}"
    cp "$f" "$dest/${rel//\//_}"
  done < <(find "$@" -type f ! -name .keep -size -100001c -print0 2>/dev/null)
}

# Everything under the tree except the fuzzers' own corpora and artifacts.
prune=(-path "$out" -prune -o -path '*/corpus*' -prune -o -path '*/artifacts' -prune -o -path "$root/.git" -prune -o)
copy_found "$out/play" "$root" "${prune[@]}" -name '*.qbx' -print0
copy_found "$out/iddb" "$root" "${prune[@]}" \( -name '*.id' -o -name 'qbxplay.id' \) -print0
[ -d "$root/tests/fuzz_regressions/play" ] && copy_found "$out/play" "$root/tests/fuzz_regressions/play"
[ -d "$root/tests/fuzz_regressions/iddb" ] && copy_found "$out/iddb" "$root/tests/fuzz_regressions/iddb"

echo "seed corpus: $(ls "$out/play" | wc -l) play inputs, $(ls "$out/iddb" | wc -l) database inputs in $out"

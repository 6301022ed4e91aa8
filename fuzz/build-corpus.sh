#!/usr/bin/env bash
# Builds the fuzzers' seed corpora from the project's own images and examples.
#
#   fuzz/build-corpus.sh <fuzz build folder> <output folder>
#
# <output folder>/play gets the built-in images and small programs written by
# qbx_make_seeds, every examples/*.qbx, every .qbx the fuzz build has written
# (the generated built-in images and examples among them) and the kept play
# findings. <output folder>/iddb gets fuzz/seeds/iddb/*.id, the qbxplay.id
# that comes with the tool, any examples/*.id and the kept database findings.
# <output folder>/args gets fuzz/seeds/args/* (NUL-separated command lines)
# and the kept command-line findings. <output folder>/serve gets
# fuzz/seeds/serve/* (a board byte, then client bytes) and the kept serve
# findings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
out="$2"
mkdir -p "$out/play" "$out/iddb" "$out/args" "$out/serve" "$out/tool" "$out/svf"
out="$(cd "$out" && pwd)"

"$build/fuzz/qbx_make_seeds" "$out/play"

# Copies the files named on standard input (NUL-separated) into a folder,
# named by their path so that equal names don't clash.
copy_files() {
  local dest="$1" f rel
  while IFS= read -r -d '' f; do
    rel="${f#"$root"/}"
    cp "$f" "$dest/${rel//\//_}"
  done
}

# Files the build has written (generated images, examples), leaving out the
# fuzzers' own seed folders, corpora and artifacts.
build_files() {
  find "$build" \( -path "$out" -o -name '*seeds*' -o -name 'corpus*' -o -name artifacts \) -prune \
    -o -type f -size -100001c -name "$1" -print0
}
# Files of the source tree: its examples and its data files.
source_files() {
  local dir
  for dir in "$root" "$root/examples" "$root/fuzz/seeds/$2"; do
    if [ -d "$dir" ]; then find "$dir" -maxdepth 1 -type f -name "$1" -print0; fi
  done
}

{ source_files '*.qbx' play; build_files '*.qbx'; } | copy_files "$out/play"
{ source_files '*.id' iddb; build_files '*.id'; } | copy_files "$out/iddb"
find "$root/fuzz/seeds/args" -type f -print0 | copy_files "$out/args"
find "$root/fuzz/seeds/serve" -type f -print0 | copy_files "$out/serve"
find "$root/fuzz/seeds/svf" -type f -print0 | copy_files "$out/svf"

# Kept findings, except those named slow-*: long by design, they would only
# slow the fuzzers down.
for kind in play iddb args serve tool svf; do
  dir="$root/tests/fuzz_regressions/$kind"
  [ -d "$dir" ] || continue
  find "$dir" -type f ! -name .keep ! -name 'slow-*' -print0 | copy_files "$out/$kind"
done

# The tool fuzzer reads QBX files too: it starts from the play seeds.
cp "$out/play/"* "$out/tool/"

echo "seed corpus: $(ls "$out/play" | wc -l) play inputs, $(ls "$out/iddb" | wc -l) database inputs," \
  "$(ls "$out/args" | wc -l) command lines, $(ls "$out/serve" | wc -l) serve inputs," \
  "$(ls "$out/svf" | wc -l) SVF files in $out"

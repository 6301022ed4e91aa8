#!/bin/bash
# Compiles every SVF file in the folders given with two builds of qbxtool
# under four settings (default, --plain, --loops=never, --loops=always) and
# compares what each writes: exit status, standard output and error, the
# .qbx and its .qbx.map. Run by hand:
#   bench/compile_identity.sh BEFORE/qbxtool AFTER/qbxtool DIR...
# Prints one line per difference and a closing count; exits 1 on any.
set -u
before=$1 after=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before" "$work/after"
runs=0 differ=0
for dir in "$@"; do
  for svf in "$dir"/*.svf; do
    for setting in "" --plain --loops=never --loops=always; do
      for side in before after; do
        tool=$before
        [ "$side" = after ] && tool=$after
        (cd "$work/$side" && rm -f out.qbx out.qbx.map &&
          "$tool" compile "$svf" -o out.qbx $setting >stdout 2>stderr; echo $? >status)
      done
      runs=$((runs + 1))
      for f in status stdout stderr out.qbx out.qbx.map; do
        if [ -e "$work/before/$f" ] || [ -e "$work/after/$f" ]; then
          if ! cmp -s "$work/before/$f" "$work/after/$f"; then
            echo "differs: $(basename "$svf") ${setting:-default} $f"
            differ=$((differ + 1))
          fi
        fi
      done
    done
  done
done
echo "$runs compiles compared, $differ differences"
[ "$differ" -eq 0 ]

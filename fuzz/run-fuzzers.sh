#!/usr/bin/env bash
# Runs the fuzzers side by side for a given time each and reports what they
# reached. Exits non-zero when any stopped on a finding (crash, sanitizer
# report, leak, timeout, out-of-memory) or did not run.
#
#   fuzz/run-fuzzers.sh <fuzz build folder> <seed folder> <seconds> <work folder>
#
# <work folder>/corpus-<target> keeps the corpus a run grows, so a later run
# with the same work folder goes on from there; findings go to
# <work folder>/artifacts, logs to <work folder>/<target>.log.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1" seeds="$2" seconds="$3" work="$4"
mkdir -p "$work/artifacts"

# Per-input limits. A play is bounded by the harness's budget, which acts at
# instruction boundaries; the longest honest single instruction (a scan of
# 65535 bits with 65535-bit header and trailer, read-modify-write, at the
# slowest clock) takes about 25 s in this build, so an input still running
# after 60 s is a hang of the tool. Slow inputs are fuzzed less often.
common=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024
        -print_final_stats=1 -detect_leaks=1 -entropic_scale_per_exec_time=1)
# A smaller quarantine keeps a long campaign well inside the memory limit.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:quarantine_size_mb=64"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {  # target seed-subfolder max-len [extra flags]
  local target="$1" kind="$2" max_len="$3"
  shift 3
  mkdir -p "$work/corpus-$kind"
  "$build/fuzz/$target" "${common[@]}" -max_len="$max_len" "$@" \
    -artifact_prefix="$work/artifacts/$kind-" \
    "$work/corpus-$kind" "$seeds/$kind" >"$work/$kind.log" 2>&1
}

kinds=(play iddb args serve tool svf)
declare -A pid rc
run_one qbx_fuzz_play play 12288 -dict="$root/fuzz/qbx.dict" & pid[play]=$!
run_one qbx_fuzz_iddb iddb 4096 & pid[iddb]=$!
run_one qbx_fuzz_args args 512 -dict="$root/fuzz/args.dict" & pid[args]=$!
run_one qbx_fuzz_serve serve 65536 -dict="$root/fuzz/serve.dict" & pid[serve]=$!
run_one qbx_fuzz_tool tool 12288 -dict="$root/fuzz/qbx.dict" & pid[tool]=$!
run_one qbx_fuzz_svf svf 65536 -dict="$root/fuzz/svf.dict" & pid[svf]=$!
for kind in "${kinds[@]}"; do
  wait "${pid[$kind]}"
  rc[$kind]=$?
done

status=0
for kind in "${kinds[@]}"; do
  log="$work/$kind.log"
  # Executions and coverage from libFuzzer's last status line and final stats.
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1)"
  execs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')"
  echo "=== fuzz $kind: exit ${rc[$kind]}, ${execs:-?} executions; last status: ${last:-none}"
  if [ "${rc[$kind]}" -ne 0 ] || [ -z "$execs" ]; then
    status=1
    echo "--- $log (end)"
    tail -n 60 "$log"
  fi
done
# Slow units are long honest inputs, listed but not failures.
if compgen -G "$work/artifacts/*" >/dev/null; then
  echo "=== kept in $work/artifacts:"
  ls -l "$work/artifacts"
  for f in "$work/artifacts"/*; do
    case "${f##*/}" in
      *slow-unit-*) ;;
      *) status=1 ;;
    esac
  done
fi
exit "$status"

#!/usr/bin/env bash
# What a user installs: the man pages linted, the standard build installed
# into a temporary prefix with exactly the expected files, and the installed
# tools run from a folder of their own on the simulated board: qbxplay
# identifies heron with the installed database (copied there, and named
# by QBXPLAY_ID_FILE) and updates it with the installed example,
# qbxtool answers --help and --version, the installed completion completes,
# and OpenOCD scans the chain that the installed qbxtool serves with the
# installed configuration (on 127.0.0.1, a free port, under time limits).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
build="${QBXPLAY_BUILD:-build}"

fail() {
  echo "install check failed: $*" >&2
  exit 1
}

# Warnings and errors fail; style remarks do not.
for page in man/*.1; do
  mandoc -T lint -W warning "$page" || fail "mandoc: $page"
  # Rendered as man shows it on an 80-column terminal, without a warning.
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man --warnings at 80 columns: $page: $warnings"
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qbxplay qbxtool >/dev/null

tmp="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

found="$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
diff <(bash scripts/installed-files.sh) <(echo "$found") || fail "installed files differ from scripts/installed-files.sh"
for page in "$prefix"/share/man/man1/*.1; do
  mandoc -T lint -W warning "$page" || fail "mandoc: $page"
  # Rendered as man shows it on an 80-column terminal, without a warning.
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man --warnings at 80 columns: $page: $warnings"
  grep -q "standard build, which only simulates" "$page" || fail "$page does not name the standard build"
done

# The installed tools alone: no QBXPLAY_ setting of the caller, a folder
# away from the sources.
for v in $(compgen -e | grep '^QBXPLAY_' || true); do unset "$v"; done
work="$tmp/work"
mkdir "$work"
cd "$work"
cp "$prefix/share/qbxplay/qbxplay.id" .
bin="$prefix/bin"

QBXPLAY_PORTS=sim "$bin/qbxplay" -board heron id >id.out 2>id.err || fail "qbxplay -board heron id: status $?"
grep -qF "PLD ID results: 437D5F4A.5554CDB3" id.out || fail "identification of heron"
grep -qF "Heron (SBC-3) PLD set 1.00" id.out || fail "database lookup of heron"

# The installed database named where it is, from a folder without one.
mkdir elsewhere
(cd elsewhere && QBXPLAY_PORTS=sim QBXPLAY_ID_FILE="$prefix/share/qbxplay/qbxplay.id" \
  "$bin/qbxplay" -board heron id >id.out 2>&1) || fail "qbxplay -board heron id with QBXPLAY_ID_FILE"
grep -qF "Heron (SBC-3) PLD set 1.00" elsewhere/id.out || fail "database lookup through QBXPLAY_ID_FILE"
[ ! -e elsewhere/id.tmp ] || fail "id.tmp written although the database holds heron"
# Without one, the note on standard error names the installed database.
(cd elsewhere && QBXPLAY_PORTS=sim "$bin/qbxplay" -board heron id >none.out 2>none.err) ||
  fail "qbxplay -board heron id without a database"
grep -qF "QBXPLAY_ID_FILE=$prefix/share/qbxplay/qbxplay.id" elsewhere/none.err ||
  fail "no note naming the installed database: $(cat elsewhere/none.err)"

status=0
QBXPLAY_PORTS=sim QBXPLAY_SIM_STATE=heron.state \
  "$bin/qbxplay" -board heron "$prefix/share/qbxplay/examples/heron_pld_b_v2.qbx" >play.out 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -qF "| PASS! |" play.out || fail "update of heron: status $status"
QBXPLAY_PORTS=sim QBXPLAY_SIM_STATE=heron.state "$bin/qbxplay" -board heron id >id2.out 2>&1 ||
  fail "identification after the update"
grep -qF "PLD B (QPL-240) bus logic 2.00" id2.out || fail "the update does not show"

"$bin/qbxtool" --help >help.out || fail "qbxtool --help: status $?"
grep -q '^  serve ' help.out || fail "qbxtool --help lists no serve"
[ "$("$bin/qbxtool" --version)" = "qbxtool 12.0 (qbxplay 12.0), standard build: simulated ports only" ] ||
  fail "qbxtool --version"

completion="$prefix/share/bash-completion/completions/qbxtool"
offered="$(bash -c 'source "$1"; COMP_WORDS=(qbxtool s); COMP_CWORD=1; _qbxtool; echo "${COMPREPLY[*]}"' \
  bash "$completion")"
[ "$offered" = "serve" ] || fail "installed completion offers '$offered' for 'qbxtool s'"

if command -v openocd >/dev/null; then
  "$bin/qbxtool" serve -board heron --listen 127.0.0.1:0 --once 2>serve.err &
  server=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' serve.err)"
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || fail "qbxtool serve did not start: $(cat serve.err)"
  timeout 60 openocd -c "set QBX_PORT $port" -f "$prefix/share/qbxplay/openocd/qbxtool.cfg" \
    -c "init; scan_chain; shutdown" >openocd.out 2>&1 || fail "openocd: $(cat openocd.out)"
  grep -qi "0x1011054b" openocd.out && grep -qi "0x1024054b" openocd.out ||
    fail "openocd did not find heron's two PLDs: $(cat openocd.out)"
  for _ in $(seq 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  wait "$server" || fail "qbxtool serve --once: status $?"
  server=""
fi

cd "$root"
echo "installed files, man pages, completion and the installed tools checked"

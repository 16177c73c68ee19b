#!/usr/bin/env bash
# The tray's quit ends the program with 0 after the banner, the version record and the removal
# of .running; a second start hands over to the first and ends.
set -euo pipefail
prog=$1
d=$(mktemp -d)
trap 'exec 7>&- 2>/dev/null || true; [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; rm -rf "$d"' EXIT
export HOME=$d XDG_DATA_HOME=$d/.local/share XDG_CONFIG_HOME=$d/.config XDG_RUNTIME_DIR= TMPDIR=$d/tmp
mkdir -p "$TMPDIR"
data=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
fail() { echo "FAIL: $*"; exit 1; }

# 1. quit through the tray
rc=0
printf '{"shell":"tray","item":"quit"}\n' | "$prog" --stdio >"$d/out1" 2>"$d/err1" || rc=$?
[[ $rc -eq 0 ]] || fail "quit ended with $rc"
grep -q '=== Tarnwick Corvel v1.0.27 запущен ===' "$data/app.log" || fail "no banner in app.log"
grep -q '"last_run_version":"1.0.27"' "$data/config.json" || fail "no version record"
[[ ! -e $data/.running ]] || fail ".running remains after quit"

# A start with --autostart knows it.
out=$(printf '{"id":1,"cmd":"launched_by_autostart"}\n{"shell":"tray","item":"quit"}\n' | "$prog" --stdio --autostart 2>/dev/null)
grep -q '{"id":1,"ok":true}' <<<"$out" || fail "launched_by_autostart after --autostart: $out"

# 2. a second start while the first runs
mkfifo "$d/in"
"$prog" --stdio <"$d/in" >"$d/out2" 2>"$d/err2" &
pid=$!
exec 7>"$d/in"
for _ in $(seq 100); do grep -q 'token=' "$d/err2" && break; sleep 0.05; done
grep -q 'token=' "$d/err2" || fail "the first start serves no page"
[[ $(cat "$data/.running") == "$pid" ]] || fail ".running does not hold the process id"
rc=0
"$prog" --autostart >"$d/out3" 2>"$d/err3" || rc=$?
[[ $rc -eq 0 ]] || fail "the second start ended with $rc"
grep -q 'token=' "$d/out3" "$d/err3" && fail "the second start served a page"
for _ in $(seq 100); do grep -q 'Попытка повторного запуска! Разворачиваем окно.' "$d/err2" && break; sleep 0.05; done
grep -q 'Попытка повторного запуска! Разворачиваем окно.' "$d/err2" || fail "the first did not notice the second start"
grep -q 'Попытка повторного запуска' "$data/app.log" && fail "the notice went to the log"
# The first still answers, and its autostart flag was not set by the second start.
printf '{"id":1,"cmd":"launched_by_autostart"}\n{"shell":"tray","item":"quit"}\n' >&7
exec 7>&-
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || fail "the first ended with $rc"
grep -q '{"id":1,"ok":false}' "$d/out2" || fail "launched_by_autostart: $(cat "$d/out2")"
[[ ! -e $data/.running ]] || fail ".running remains"
echo OK

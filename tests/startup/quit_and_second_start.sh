#!/usr/bin/env bash
# Start, quit and the one-instance guard. The tray's quit ends the program with 0 after the
# banner, the version record and the removal of .running; app.log that is a folder does not stop
# a start; the data folder, app.log and .running are the user's alone. A second start hands over
# to the first and ends, and never runs beside it, whatever the temporary or runtime folders
# hold; silent connections on the hand-over socket do not hold it up; beside a stopped first it
# says so and ends instead of waiting.
set -euo pipefail
prog=$1
d=$(mktemp -d)
pid= holder=
cleanup() {
  exec 7>&- 2>/dev/null || true
  if [[ -n $pid ]]; then kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; fi
  [[ -n $holder ]] && kill "$holder" 2>/dev/null || true
  rm -rf "$d"
}
trap cleanup EXIT
export HOME=$d XDG_DATA_HOME=$d/.local/share XDG_CONFIG_HOME=$d/.config XDG_RUNTIME_DIR= TMPDIR=$d/tmp
mkdir -p "$TMPDIR"
data=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
fail() { echo "FAIL: $*"; exit 1; }
mode() { stat -c %a "$1"; }

# app.log that is a folder: the start answers and the quit ends with 0.
mkdir -p "$data/app.log"
rc=0
out=$(printf '{"id":1,"cmd":"dev_build"}\n{"shell":"tray","item":"quit"}\n' | timeout 20 "$prog" --stdio 2>"$d/err0") || rc=$?
[[ $rc -eq 0 ]] || fail "a start with app.log a folder ended with $rc: $(tail -3 "$d/err0")"
grep -q '"id":1,"ok":false' <<<"$out" || fail "no answer with app.log a folder"
rm -rf "$XDG_DATA_HOME"

# Quit through the tray.
rc=0
printf '{"shell":"tray","item":"quit"}\n' | "$prog" --stdio >"$d/out1" 2>"$d/err1" || rc=$?
[[ $rc -eq 0 ]] || fail "quit ended with $rc"
grep -q '=== Tarnwick Corvel v1.0.27 запущен ===' "$data/app.log" || fail "no banner in app.log"
grep -q '"last_run_version":"1.0.27"' "$data/config.json" || fail "no version record"
[[ ! -e $data/.running ]] || fail ".running remains after quit"

# A start with --autostart knows it.
out=$(printf '{"id":1,"cmd":"launched_by_autostart"}\n{"shell":"tray","item":"quit"}\n' | "$prog" --stdio --autostart 2>/dev/null)
grep -q '{"id":1,"ok":true}' <<<"$out" || fail "launched_by_autostart after --autostart: $out"

# A folder of the program's name under the temporary folder, open to everyone, as another user
# could leave it: it takes no part in the guard.
mkdir -p "$TMPDIR/tarnwick-corvel-$(id -u)"
chmod 777 "$TMPDIR/tarnwick-corvel-$(id -u)"

# The first instance, in a session of its own: it is stopped below, and a stopped process in
# this script's own process group could bring a hang-up signal on the whole group.
mkfifo "$d/in"
setsid "$prog" --stdio <"$d/in" >"$d/out2" 2>"$d/err2" &
pid=$!
exec 7>"$d/in"
for _ in $(seq 100); do grep -q 'token=' "$d/err2" && break; sleep 0.05; done
grep -q 'token=' "$d/err2" || fail "the first start serves no page"
[[ $(cat "$data/.running") == "$pid" ]] || fail ".running does not hold the process id"
[[ $(mode "$data") == 700 ]] || fail "the data folder is $(mode "$data")"
[[ $(mode "$data/app.log") == 600 ]] || fail "app.log is $(mode "$data/app.log")"
[[ $(mode "$data/.running") == 600 ]] || fail ".running is $(mode "$data/.running")"

# A second start: its exit code, its output in $d/out3.
second() {
  local rc=0
  timeout 20 "$prog" "$@" </dev/null >"$d/out3" 2>&1 || rc=$?
  echo "$rc"
}
notices() { grep -c 'Попытка повторного запуска! Разворачиваем окно.' "$d/err2" || true; }

rc=$(second --autostart)
[[ $rc -eq 0 ]] || fail "the second start ended with $rc: $(cat "$d/out3")"
grep -q 'token=' "$d/out3" && fail "the second start served a page"
for _ in $(seq 100); do (( $(notices) > 0 )) && break; sleep 0.05; done
(( $(notices) > 0 )) || fail "the first did not notice the second start"
grep -q 'Попытка повторного запуска' "$data/app.log" && fail "the notice went to the log"

# With a runtime folder of its own, a second start still finds the first.
mkdir -m 700 "$d/run2"
rc=$(XDG_RUNTIME_DIR=$d/run2 second)
[[ $rc -eq 0 ]] || fail "the second start with another runtime folder ended with $rc: $(cat "$d/out3")"
grep -q 'token=' "$d/out3" && fail "the second start with another runtime folder ran beside the first"

# Twenty connections that never speak do not hold a second start up.
sock=$(find "$d" -type s | head -n 1)
[[ -n $sock ]] || fail "no hand-over socket"
python3 - "$sock" "$d/holder.ready" <<'PY' &
import socket, sys, time
conns = []
for _ in range(20):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    conns.append(s)
open(sys.argv[2], "w").close()
time.sleep(120)
PY
holder=$!
for _ in $(seq 100); do [[ -e $d/holder.ready ]] && break; sleep 0.05; done
before=$(notices)
rc=$(second)
[[ $rc -eq 0 ]] || fail "the second start behind silent connections ended with $rc: $(cat "$d/out3")"
for _ in $(seq 100); do (( $(notices) > before )) && break; sleep 0.05; done
(( $(notices) > before )) || fail "the first did not take the start behind silent connections"
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=

# Beside a stopped first, the second start says so and ends instead of waiting for ever.
kill -STOP "$pid"
rc=$(second)
kill -CONT "$pid"
[[ $rc -ne 0 && $rc -ne 124 ]] || fail "the second start beside a stopped first ended with $rc"
grep -q 'token=' "$d/out3" && fail "the second start beside a stopped first ran"
grep -q 'did not answer' "$d/out3" || fail "the second start did not say why it ended: $(cat "$d/out3")"

# The first still answers, and its autostart flag was not set by the second starts.
printf '{"id":1,"cmd":"launched_by_autostart"}\n{"shell":"tray","item":"quit"}\n' >&7
exec 7>&-
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || fail "the first ended with $rc"
grep -q '{"id":1,"ok":false}' "$d/out2" || fail "launched_by_autostart: $(cat "$d/out2")"
[[ ! -e $data/.running ]] || fail ".running remains"
echo OK

#!/usr/bin/env bash
# The one-instance guard and the program's own files: app.log that is a folder does not stop a
# start; the data folder, app.log and .running are the user's alone; a second start on the same
# data folder never runs beside the first, whatever the temporary or runtime folders hold; a
# second start that cannot hand over (the first stopped) says so and ends; silent connections
# on the hand-over socket do not hold a second start up.
set -euo pipefail
prog=$1
d=$(mktemp -d)
pid=
cleanup() {
  exec 7>&- 2>/dev/null || true
  if [[ -n $pid ]]; then kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; fi
  [[ -n ${holder:-} ]] && kill "$holder" 2>/dev/null || true
  rm -rf "$d"
}
trap cleanup EXIT
export HOME=$d XDG_DATA_HOME=$d/share XDG_CONFIG_HOME=$d/config XDG_RUNTIME_DIR= TMPDIR=$d/tmp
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

# A folder of the program's name under the temporary folder, open to everyone, as another user
# could leave it: it takes no part in the guard.
mkdir -p "$TMPDIR/tarnwick-corvel-$(id -u)" && chmod 777 "$TMPDIR/tarnwick-corvel-$(id -u)"

# The first instance.
mkfifo "$d/in"
"$prog" --stdio <"$d/in" >"$d/out1" 2>"$d/err1" &
pid=$!
exec 7>"$d/in"
for _ in $(seq 100); do grep -q 'token=' "$d/err1" && break; sleep 0.05; done
grep -q 'token=' "$d/err1" || fail "the first start serves no page"
for _ in $(seq 100); do [[ -s $data/.running ]] && break; sleep 0.05; done

[[ $(mode "$data") == 700 ]] || fail "the data folder is $(mode "$data")"
[[ $(mode "$data/app.log") == 600 ]] || fail "app.log is $(mode "$data/app.log")"
[[ $(mode "$data/.running") == 600 ]] || fail ".running is $(mode "$data/.running")"

# A second start never runs beside the first: not with the open folder above, not with a runtime
# folder of its own.
second() {
  local rc=0
  timeout 20 "$prog" "$@" </dev/null >"$d/out2" 2>&1 || rc=$?
  echo "$rc"
}
rc=$(second --autostart)
[[ $rc -eq 0 ]] || fail "the second start ended with $rc: $(cat "$d/out2")"
grep -q 'token=' "$d/out2" && fail "the second start ran beside the first"
mkdir -m 700 "$d/run2"
rc=$(XDG_RUNTIME_DIR=$d/run2 second --autostart)
[[ $rc -eq 0 ]] || fail "the second start with another runtime folder ended with $rc: $(cat "$d/out2")"
grep -q 'token=' "$d/out2" && fail "the second start with another runtime folder ran beside the first"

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
before=$(grep -c 'Попытка повторного запуска' "$d/err1" || true)
rc=$(second)
[[ $rc -eq 0 ]] || fail "the second start behind silent connections ended with $rc: $(cat "$d/out2")"
(( $(grep -c 'Попытка повторного запуска' "$d/err1") > before )) || fail "the first did not take the start behind silent connections"
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=

# A stopped first instance: the second start says so and ends instead of waiting for ever.
kill -STOP "$pid"
rc=$(second)
kill -CONT "$pid"
[[ $rc -ne 0 && $rc -ne 124 ]] || fail "the second start beside a stopped first ended with $rc"
grep -q 'token=' "$d/out2" && fail "the second start beside a stopped first ran"
grep -q 'did not answer' "$d/out2" || fail "the second start did not say why it ended: $(cat "$d/out2")"

# The first still answers and quits with 0.
printf '{"id":1,"cmd":"dev_build"}\n{"shell":"tray","item":"quit"}\n' >&7
exec 7>&-
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || fail "the first ended with $rc"
grep -q '"id":1,"ok":false' "$d/out1" || fail "the first did not answer after the second starts"
echo OK

#!/usr/bin/env bash
# A start removes the temporary files that writers ended mid-write left in the program's folders:
# those of processes that no longer run, after a series of kills during writes and beside files
# left by hand; those of a running writer, and other names, stay.
set -euo pipefail
prog=$1
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
export HOME=$d XDG_DATA_HOME=$d/.local/share XDG_CONFIG_HOME=$d/.config XDG_RUNTIME_DIR= TMPDIR=$d/tmp
mkdir -p "$TMPDIR"
data=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
root=$XDG_DATA_HOME/Tarnwick/Corvel
job=$HOME/Documents/Tarnwick_Exports/Cutfold/voice
fail() { echo "FAIL: $*"; exit 1; }
temporaries() { find "$data" "$root" "$job" -name '*.*.*.tmp' 2>/dev/null | sort; }

# Kills while the settings are written again and again (the writes fill the pipe, so each kill
# comes while the program is busy with them).
mkfifo "$d/in"
for i in $(seq 1 6); do
  "$prog" --stdio <"$d/in" >/dev/null 2>&1 &
  pid=$!
  exec 7>"$d/in"
  for n in $(seq 1 1500); do printf '{"id":%d,"cmd":"set_delay","args":{"value":0.%d}}\n' "$n" $((n % 9 + 1)); done >&7
  sleep 0.0$((i % 9 + 1))
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 7>&-
done
echo "after the kills: $(temporaries | wc -l) temporary files"

# Files of writers that cannot be running (above the system's largest pid), in each place the
# program keeps its files, and one of a writer that runs (this shell).
never=$(( $(cat /proc/sys/kernel/pid_max) + 1 ))
mkdir -p "$data/cloud_lib" "$root/cloud/sfx" "$job"
for f in "$data/config.json" "$data/cloud_lib/music.txt" "$root/modules.txt" "$root/cloud/sfx/manifest.txt" \
         "$job/project.json"; do
  echo partial >"$f.$never.1.tmp"
done
echo partial >"$data/footage.json.$$.4.tmp"
echo mine >"$data/notes.1.tmp"
left=$(temporaries | wc -l)

"$prog" --stdio <"$d/in" >"$d/out" 2>"$d/err" &
pid=$!
exec 7>"$d/in"
for _ in $(seq 1 400); do
  [[ $(temporaries) == "$data/footage.json.$$.4.tmp" ]] && break
  sleep 0.05
done
printf '{"shell":"tray","item":"quit"}\n' >&7
exec 7>&-
wait "$pid" || fail "the program ended with $?: $(tail -3 "$d/err")"
[[ $(temporaries) == "$data/footage.json.$$.4.tmp" ]] || fail "of $left temporary files these remain: $(temporaries)"
[[ -f $data/notes.1.tmp ]] || fail "a file of another name was removed"
grep -q "удалено временных файлов прерванной записи" "$data/app.log" || fail "the clean-up is not in the log"
echo "ok: $left temporary files before the start, one of a running writer after"

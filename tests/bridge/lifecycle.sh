#!/usr/bin/env bash
# The bridge's life in the editor, end to end against the editor stand-in: a start on a machine
# without the editor; the editor installed, the program's start installing its integration, and
# the editor started cold, which runs the start-up hook (Tarnwick.fu, autostart.lua) and starts the
# plugin its plugin list names, with no task to wake anything; the plugin's channel on another port
# when its own is taken, its /tc and /frame; a new bridge.lua taken over (one that does not compile
# is not) with the warm-up of the largest effect composition; Tarnwick.fu read with and without
# the host's `fu`; and the bridge's stop once the editor stops answering.
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/support/editor_home.sh"
holder_pid=
trap 'kill $holder_pid 2>/dev/null || true; cleanup' EXIT
app=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
editor=$HOME/.local/share/DaVinciResolve
plugin="$editor/Workflow Integration Plugins/com.tarnwick.corvel"
info=$app/resolve_bridge.json

expect() { [[ "$2" == "$3" ]] || fail "$1: got $2, wanted $3"; ok; }
expect_match() { [[ "$2" =~ $3 ]] || fail "$1: got $2, wanted /$3/"; ok; }
# Waits, bounded, until a shell condition holds.
wait_for() {  # $1: what, $2: condition, $3: seconds (default 60)
  for _ in $(seq $(( ${3:-60} * 10 ))); do eval "$2" && { ok; return; }; sleep 0.1; done
  fail "$1: never $2 (bridge log: $(cat "$bdir/bridge_log.txt" 2>/dev/null | tail -n 5))"
}
state() { python3 -c "import json, sys; st = json.load(open(sys.argv[1])); print($1)" "$TW_EDITOR_STATE"; }
calls() { cat "$TW_EDITOR_STATE.calls" 2>/dev/null | grep -c "^$1\$" || true; }
# Edits the state under the stand-in's lock: $1 is Python over `st`.
edit_state() {
  python3 - "$TW_EDITOR_STATE" "$1" <<'EOF'
import fcntl, json, os, sys
with open(sys.argv[1] + ".lock", "a") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    st = json.load(open(sys.argv[1]))
    exec(sys.argv[2])
    json.dump(st, open(sys.argv[1] + ".tmp", "w"), ensure_ascii=False)
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
EOF
}

# --- a machine without the editor -------------------------------------------------------------
bare=$tmp/bare
mkdir -p "$bare"
r=$(printf '%s\n' '{"id":1,"cmd":"is_davinci_present","args":{}}' '{"id":2,"cmd":"davinci_cmd","args":{"op":"ping"}}' |
  HOME=$bare XDG_DATA_HOME=$bare/.local/share XDG_CONFIG_HOME=$bare/.config "$bin" --stdio 2>>"$tmp/stderr" | grep '^{"id"')
expect "no editor" "$r" $'{"id":1,"ok":false}\n{"id":2,"err":"offline"}'
[[ ! -e $bare/.local/share/DaVinciResolve/Fusion ]] || fail "a Fusion folder made on a machine without the editor"
for f in manifest.xml package.json main.js preload.js index.html logo.png WorkflowIntegration.node; do
  cmp -s "$bare/.local/share/DaVinciResolve/Workflow Integration Plugins/com.tarnwick.corvel/$f" "$repo/src/bridge/plugin/$f" ||
    fail "plugin file $f not installed"
done
ok

# --- the editor installed; the program's start installs its integration ------------------------
rm -rf "$editor"
"$repo/standins/editor/bin/install"
mkdir -p "$app"
printf '{"ui_flags":{"cutfold_dev":true}}' >"$app/config.json"
cat >"$TW_EDITOR_STATE" <<'JSON'
{"current_project":"Demo",
 "projects":[{"name":"Demo","settings":{"timelineFrameRate":"24"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Main","start":86400,"end":88800,"playhead":86448,
   "settings":{"timelineFrameRate":"24","timelineResolutionWidth":"320","timelineResolutionHeight":"180"},
   "tracks":{"video":[{"name":"Video 1","items":[{"id":"user1","name":"user clip","start":86400,"duration":2400,"mp":"m1"}]}]}}],
  "media_pool":{"root":{"name":"Master","clips":[{"id":"m1","name":"shot.mov","props":{"File Path":"/nowhere/shot.mov","FPS":"24"}}],"folders":[]}}}]}
JSON
start_program
wait_for "integration installed" "[[ -f \$fusion/Config/Tarnwick.fu && -f \$fusion/Tarnwick/autostart.lua && -f \$bdir/bridge.lua && -f \$plugin/main.js ]]"
wait_for "plugin listed" "[[ \$(cat \"\$editor/Preferences/.wipluginslist.conf\" 2>/dev/null) == com.tarnwick.corvel ]]"

# The plugin's own port taken (by this holder, or by someone else already).
python3 -c '
import signal, socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", 47320)); s.listen(1)
except OSError:
    pass
open(sys.argv[1], "w").write("held")
signal.pause()' "$tmp/held" </dev/null >/dev/null 2>&1 &
holder_pid=$!
wait_for "port held" "[[ -s \$tmp/held ]]"

# --- the editor started cold: the hook starts the bridge, the list starts the plugin -----------
start_editor
wait_for "bridge alive with the editor" "call davinci_bridge_alive && [[ \$reply == *'\"ok\":true'* ]]"
grep -q 'fuscript' "$tmp/stderr" && fail "the bridge was woken by a kick"
ok
expect "the hook's action" "$(state '[(a["file"], a["id"], a["name"]) for a in st["actions"]]')" \
  "[('Tarnwick.fu', 'Tarnwick_Autostart', 'Tarnwick autostart: os=nil io=nil fu=table fusion=table app=table bmd=table run=true')]"
# The hook ran; it started the bridge, or found the one the plugin started already serving.
wait_for "autostart.lua ran" "grep -Eq 'запускаю мост|мост уже работает — выхожу' \$bdir/autostart_log.txt 2>/dev/null"
grep -q 'Прогрев движка: нечего греть (эффектов нет)' "$bdir/bridge_log.txt" || fail "no warm-up line"
expect "no compositing engine asked" "$(calls LoadComp)" 0
call davinci_cmd '{"op":"ping"}'
reply_check "ping" "r['bridge'] == 9 and r['project'] == 'Demo'"

wait_for "plugin started by the editor" "[[ -s \$info ]]"
port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$info")
[[ $port =~ ^[0-9]+$ && $port != 47320 && $port != 0 ]] || fail "plugin port $port"
ok
call resolve_bridge '{"path":"/ping"}'
expect "plugin ping" "$reply" "{\"id\":$n,\"ok\":{\"ok\":true,\"version\":\"1.2\",\"lua\":true}}"
call resolve_bridge '{"path":"/tc"}'
expect "tc" "$reply" "{\"id\":$n,\"ok\":{\"tc\":\"01:00:02:00\"}}"
frames=$XDG_DATA_HOME/Tarnwick/Corvel/subs_frame
for c in "4 live1" "-5 live2" "0 live0"; do
  set -- $c
  call resolve_bridge "{\"path\":\"/frame\",\"body\":{\"n\":$1}}"
  expect "frame n=$1" "$reply" "{\"id\":$n,\"ok\":{\"path\":\"$frames/$2.jpg\",\"tc\":\"01:00:02:00\"}}"
  [[ $(head -c 2 "$frames/$2.jpg" | od -An -tx1 | tr -d ' ') == ffd8 ]] || fail "$2.jpg is no JPEG"
done
edit_state 'st["projects"][0]["current_timeline"] = None'
call resolve_bridge '{"path":"/frame","body":{"n":1}}'
expect "frame without a timeline" "$reply" "{\"id\":$n,\"err\":\"no_timeline\"}"
call resolve_bridge '{"path":"/tc"}'
expect "tc without a timeline" "$reply" "{\"id\":$n,\"ok\":{\"tc\":null}}"
# The editor quits: the plugin closes its window and takes its announcement back.
stop_editor
wait_for "plugin gone with the editor" "[[ ! -e \$info ]]"
kill "$holder_pid"; holder_pid=

# --- a new bridge.lua: the running copy hands over, after warming the largest composition -------
# The automatic connection off: the editor starts no plugin (that could start a copy of its own).
call set_ui_flag '{"key":"wi_autoconnect_off","value":true}'
rm "$editor/Preferences/.wipluginslist.conf"
edit_state 'st["projects"][0]["current_timeline"] = "tl-1"'
start_editor
wait_for "bridge alive" "[[ -s \$bdir/owner.txt ]] && call davinci_bridge_alive && [[ \$reply == *'\"ok\":true'* ]]"
mkdir -p "$bdir/effect_comps"
printf 'Composition { Tools = { } }' >"$bdir/effect_comps/small.comp"
printf 'Composition { Tools = { Blur1 = Blur { }, Glow1 = Glow { } } }' >"$bdir/effect_comps/big.comp"
: >"$bdir/effect_comps/empty.comp"
first=$(cat "$bdir/owner.txt")
# A text that does not compile is no new version: two liveness checks later the copy still serves.
cp "$bdir/bridge.lua" "$tmp/bridge.lua"
printf 'this is not lua (\n' >>"$bdir/bridge.lua"
checks=$(calls GetProjectManager)
wait_for "two liveness checks" "(( \$(calls GetProjectManager) >= checks + 2 ))" 120
expect "broken version ignored" "$(cat "$bdir/owner.txt")" "$first"
{ cat "$tmp/bridge.lua"; printf -- '-- the next version\n'; } >"$bdir/bridge.lua"
wait_for "handed over" "[[ -s \$bdir/owner.txt && \$(cat \$bdir/owner.txt) != \"\$first\" ]] && call davinci_bridge_alive && [[ \$reply == *'\"ok\":true'* ]]" 120
call davinci_cmd '{"op":"ping"}'
reply_check "the new copy serves" "r['inst'] == open('$bdir/owner.txt').read() and r['inst'] != '$first'"
grep -q 'Прогрев движка: ок (big.comp)' "$bdir/bridge_log.txt" || fail "no warm-up of big.comp: $(cat "$bdir/bridge_log.txt")"
expect "warmed composition" "$(state 'st["loaded_comps"]')" "['$bdir/effect_comps/big.comp']"
wait_for "one bridge process" "[[ \$(pgrep -fc 'host.lua editor $fusion/') == 1 ]]"

# --- the editor stops answering: the bridge stops ----------------------------------------------
edit_state 'st["scenario"] = {"dead": True}'
wait_for "anti-zombie stop" "grep -q 'Resolve недоступен — останавливаю мост (анти-зомби)' \$bdir/bridge_log.txt" 120
wait_for "bridge process ended" "! pgrep -f 'host.lua editor $fusion/Tarnwick/autostart.lua' >/dev/null"
grep -q 'Tarnwick Bridge завершён' "$bdir/bridge_log.txt" || fail "no end line"
stop_editor

# --- Tarnwick.fu read with and without the host's fu --------------------------------------------
# Without fu the hook goes through fusion; with no host object at all it runs nothing.
for c in '["fusion"]|fu=nil fusion=table app=nil bmd=nil run=true$|1' '[]|fu=nil fusion=nil app=nil bmd=nil run=false .*нет fu$|0'; do
  IFS='|' read -r globals name runs <<<"$c"
  edit_state "st['scenario'] = {'config_globals': $globals}; st.pop('actions', None)"
  rm -f "$bdir/autostart_log.txt"
  start_editor
  wait_for "actions read with $globals" "[[ \$(state 'len(st.get(\"actions\") or [])') == 1 ]]"
  expect_match "action with $globals" "$(state 'st["actions"][0]["name"]')" "^Tarnwick autostart: os=nil io=nil $name"
  expect "RunScript with $globals" "$(calls DoAction)" "$runs"
  if (( runs )); then
    wait_for "bridge alive through fusion" "call davinci_bridge_alive && [[ \$reply == *'\"ok\":true'* ]]"
    grep -q 'запускаю мост' "$bdir/autostart_log.txt" || fail "autostart.lua did not start the bridge"
  fi
  stop_editor
done

exec 3>&-
wait "$prog_pid" || true
prog_pid=
echo "lifecycle: $passed checks passed"

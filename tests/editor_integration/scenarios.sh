#!/usr/bin/env bash
# The editor integration end to end: a start installs it, effects reach the clip under the
# playhead through the real bridge script in the editor stand-in, the clip panel changes,
# reorders and removes them, and the plugin under the stand-in's node host answers the program.
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
editor_pid= plugin_pid=
cleanup() {
  for p in $plugin_pid $editor_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f ${bdir:-}/bridge_log.txt ]] && cat "$bdir/bridge_log.txt" >&2; exit 1; }
passed=0
ok() { passed=$((passed + 1)); }

export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config
export TW_RESOLVE_DIR=$repo/standins/editor TW_EDITOR_STATE=$tmp/state.json
unset TW_RESOLVE_FUSION_DIR TW_RESOLVE_PREFS_DIR TW_RESOLVE_WI_DIR
editor=$HOME/.local/share/DaVinciResolve
fusion=$editor/Fusion
bdir=$fusion/Scripts/Utility/Tarnwick
plugin="$editor/Workflow Integration Plugins/com.tarnwick.corvel"
data=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
mkdir -p "$fusion" "$editor/Preferences" "$data/effects"

call() {  # $1: command, $2: args JSON; prints the reply line
  printf '{"id":1,"cmd":"%s","args":%s}\n' "$1" "${2:-{\}}" | "$bin" --stdio 2>>"$tmp/stderr"
}
# A start that lives long enough for the installation thread. The plugin list changes only while
# no editor runs, and the editor is any process named "resolve" (another checkout's tests may
# run one): wait for none first.
start_once() {
  for _ in $(seq 1 600); do pgrep -x resolve >/dev/null || break; sleep 0.1; done
  { sleep 1; } | "$bin" --stdio >/dev/null 2>>"$tmp/stderr"
}
expect() { [[ "$2" == "$3" ]] || fail "$1: got $2, wanted $3"; ok; }
expect_match() { [[ "$2" =~ $3 ]] || fail "$1: got $2, wanted /$3/"; ok; }
# Python over the stand-in's state: `st`, `video` (the tracks), `tools(track, i)` (tools by name
# of the i-th clip of a track), `conn(tool, input)`.
py_state() {
  python3 - "$TW_EDITOR_STATE" "$1" <<'EOF2'
import json, sys
st = json.load(open(sys.argv[1]))
video = st["projects"][0]["timelines"][0]["tracks"]["video"]
def clip(track, i=0):
    return sorted(video[track - 1]["items"], key=lambda it: it["start"])[i]
def tools(track, i=0):
    return {t["name"]: t for t in clip(track, i)["comps"][0]["tools"]}
def conn(tool, inp="Input"):
    v = tool["inputs"].get(inp)
    return v.get("__conn") if isinstance(v, dict) else None
def chain(track, i=0):
    ts, out, name = tools(track, i), [], conn(tools(track, i)["MediaOut1"])
    while name and name in ts and name != "MediaIn1":
        out.append(name); name = conn(ts[name])
    return list(reversed(out))
v = eval(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))
EOF2
}
state_check() {  # $1: what, $2: expression that must be true
  [[ $(py_state "$2") == true ]] || fail "$1: $2 ($(py_state "video" | head -c 3000))"
  ok
}
wait_state() {  # $1: what, $2: expression; up to 5 s
  for _ in $(seq 1 50); do [[ $(py_state "$2") == true ]] && { ok; return; }; sleep 0.1; done
  fail "$1: $2 ($(py_state "video" | head -c 3000))"
}
# Edits the state under the stand-in's lock: $1 is Python over `st` and `video`.
edit_state() {
  python3 - "$TW_EDITOR_STATE" "$1" <<'EOF2'
import fcntl, json, sys
with open(sys.argv[1] + ".lock", "a") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    st = json.load(open(sys.argv[1]))
    video = st["projects"][0]["timelines"][0]["tracks"]["video"]
    exec(sys.argv[2])
    json.dump(st, open(sys.argv[1] + ".tmp", "w"), ensure_ascii=False)
    import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
EOF2
}
list_effects() {  # prints the listing's effects as JSON
  local seq r
  seq=$(call davinci_list_request | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"])')
  for _ in $(seq 1 40); do
    r=$(call davinci_list_result "{\"seq\":\"$seq\"}")
    [[ $r != '{"id":1,"ok":null}' ]] && { python3 -c 'import json,sys; print(json.dumps(json.loads(json.load(sys.stdin)["ok"])["effects"], ensure_ascii=False))' <<<"$r"; return; }
    sleep 0.1
  done
  fail "no listing"
}

# --- a start installs the integration ------------------------------------------------------
start_once
cmp -s "$bdir/bridge.lua" "$repo/src/bridge/scripts/bridge.lua" || fail "bridge.lua not installed"
cmp -s "$fusion/Tarnwick/autostart.lua" "$repo/src/bridge/scripts/autostart.lua" || fail "autostart.lua not installed"
cmp -s "$fusion/Config/Tarnwick.fu" "$repo/src/bridge/scripts/Tarnwick.fu" || fail "Tarnwick.fu not installed"
for f in manifest.xml package.json main.js preload.js index.html logo.png WorkflowIntegration.node; do
  cmp -s "$plugin/$f" "$repo/src/bridge/plugin/$f" || fail "plugin file $f not installed"
done
ok
[[ ! -e $editor/Preferences/.wipluginslist.conf ]] || fail "plugin list touched without the developer switch"
expect "flag" "$(call set_ui_flag '{"key":"cutfold_dev","value":true}')" '{"id":1,"ok":null}'
start_once
expect "plugin listed" "$(cat "$editor/Preferences/.wipluginslist.conf")" "com.tarnwick.corvel"
expect "state" "$(call wi_autoconnect_state)" '{"id":1,"ok":{"available":true,"on":true}}'
call set_ui_flag '{"key":"wi_autoconnect_off","value":true}' >/dev/null
start_once
[[ ! -e $editor/Preferences/.wipluginslist.conf ]] || fail "plugin list kept after switching off"
ok

# --- effects on the clip under the playhead ------------------------------------------------
cat >"$TW_EDITOR_STATE" <<'EOF'
{"current_project":"Demo",
 "projects":[{"name":"Demo","settings":{"timelineFrameRate":"24"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Main","start":86400,"end":91200,"playhead":86448,
   "settings":{"timelineFrameRate":"24","timelineResolutionWidth":"1920","timelineResolutionHeight":"1080"},
   "tracks":{"video":[{"name":"Video 1","items":[
     {"id":"user1","name":"user clip","start":86400,"duration":2400,"mp":"m900"},
     {"id":"user2","name":"other clip","start":88800,"duration":2400,"mp":"m900"}]}]}}],
  "media_pool":{"root":{"name":"Master","clips":[{"id":"m900","name":"shot.mov","props":{"File Path":"/work/shot.mov","FPS":"24"}}],"folders":[]}}}]}
EOF
setting() {  # $1: tool name, $2: type, $3: input, $4: value
  printf '{\n\tTools = ordered() {\n\t\t%s = %s {\n\t\t\tInputs = {\n\t\t\t\t%s = Input { Value = %s, },\n\t\t\t},\n\t\t},\n\t},\n\tActiveTool = "%s"\n}\n' "$1" "$2" "$3" "$4" "$1"
}
setting Blur1 Blur XBlurSize 5 >"$data/effects/blur.setting"
setting Glow1 Glow Glow 0.5 >"$data/effects/glow.setting"
setting Title1 TextPlus StyledText '"Заголовок"' >"$data/effects/lower.setting"
setting Back1 Background TopLeftRed 1 >"$data/effects/bg.setting"
"$repo/standins/editor/bin/resolve" &
editor_pid=$!
expect_match "bridge woken" "$(call davinci_cmd '{"op":"ping"}')" '"ok":\{"bridge":9'

apply() { call davinci_apply "{\"effectId\":\"$1\",\"category\":\"c\",\"effectType\":\"$2\"${3:+,\"effectName\":\"$3\"}}"; }
expect_match "fresh clip" "$(apply blur effects)" '^\{"id":1,"ok":"Команда отправлена \(ID=[0-9]+\) · клип «user clip»"\}$'
state_check "blur imported" "chain(1) == ['Blur1'] and tools(1)['Blur1']['data']['tw_id'] == 'blur'"
expect "last applied" "$(call davinci_last_applied)" '{"id":1,"ok":"Blur1"}'
expect_match "warm clip" "$(apply glow effects)" '"ok":"Команда отправлена'
state_check "glow pasted behind blur" "chain(1) == ['Blur1', 'Glow1'] and st['pastes'] == 1"
edit_state 'st["scenario"] = {"fail": {"Paste": True}}'
expect_match "warm clip, no paste" "$(apply glow effects)" '"ok":"Команда отправлена'
edit_state 'st["scenario"] = {}'
state_check "glow inserted as text" "len(chain(1)) == 3 and chain(1)[:2] == ['Blur1', 'Glow1'] and chain(1)[2].startswith('Glow1_tw')"
glow2=$(py_state "chain(1)[2]")
expect "last applied after text" "$(call davinci_last_applied)" "{\"id\":1,\"ok\":\"$glow2\"}"

expect "controls map" "$(call davinci_write_controls_map '{"content":"blur|XBlurSize\nglow|Glow\nlower|StyledText"}')" '{"id":1,"ok":null}'
r=$(list_effects)
expect "listing" "$r" "[{\"node\": \"Blur1\", \"effectId\": \"blur\", \"track\": 1, \"values\": {\"XBlurSize\": 5}}, {\"node\": \"Glow1\", \"effectId\": \"glow\", \"track\": 1, \"values\": {\"Glow\": 0.5}}, {\"node\": \"$glow2\", \"effectId\": \"glow\", \"track\": 1, \"values\": {\"Glow\": 0.5}}]"

call davinci_set_params '{"node":"Blur1","track":1,"params":[{"id":"XBlurSize","value":12},{"id":"Center","value":"0.5, 0.25"},{"id":"Flip","value":true},{"id":"Label","value":"a\nb"}]}' >/dev/null
wait_state "params set" "tools(1)['Blur1']['inputs'] == {'Input': {'__conn': 'MediaIn1'}, 'XBlurSize': 12, 'Center': [0.5, 0.25], 'Flip': 1, 'Label': 'a\nb'}"

call davinci_reorder_effects "{\"nodes\":[\"$glow2\",\"Blur1\",\"Glow1\"],\"track\":1}" >/dev/null
wait_state "reordered" "chain(1) == ['$glow2', 'Blur1', 'Glow1']"
call davinci_delete_effect '{"node":"Blur1","track":1}' >/dev/null
wait_state "blur deleted, chain mended" "chain(1) == ['$glow2', 'Glow1'] and 'Blur1' not in tools(1)"

# The playhead moves to another clip with tools of the same names: nothing there is touched.
edit_state 'import copy; video[0]["items"][1]["comps"] = copy.deepcopy(video[0]["items"][0]["comps"]); st["projects"][0]["timelines"][0]["playhead"] = 88900'
call davinci_delete_effect '{"node":"Glow1","track":1}' >/dev/null
call davinci_reorder_effects "{\"nodes\":[\"Glow1\",\"$glow2\"],\"track\":1}" >/dev/null
call davinci_delete_effect '{"node":"Glow1","wholeClip":true,"track":1}' >/dev/null
sleep 0.5
state_check "unlisted clip untouched" "len(video[0]['items']) == 2 and chain(1, 1) == ['$glow2', 'Glow1']"
grep -q 'Удаление SEQ=[0-9]* mode=clip: ok=false клип или нода не те' "$bdir/bridge_log.txt" || fail "no refusal in the bridge log"
ok
edit_state 'st["projects"][0]["timelines"][0]["playhead"] = 86448'

# --- titles and generators on a free track --------------------------------------------------
expect_match "title" "$(apply lower Titles 'Заголовок\nдва')" '"ok":"Команда титра отправлена \(ID=[0-9]+, MODE=title\)"'
state_check "title on a new track 2" "len(video) == 2 and [(i['start'], i['duration'], i['name']) for i in video[1]['items']] == [(86448, 2400, 'Заголовок два')]"
state_check "title composition" "conn(tools(2)['MediaOut1']).startswith('Title1_tw') and 'MediaIn1' not in tools(2)"
state_check "playhead in the title" "st['projects'][0]['timelines'][0]['playhead'] == 86448 + 1200"
expect_match "generator" "$(apply bg Generators)" 'MODE=generator'
state_check "generator above the title" "len(video) == 3 and [(i['start'], i['duration']) for i in video[2]['items']] == [(87648, 2400)]"
state_check "user clips kept" "[i['id'] for i in video[0]['items']] == ['user1', 'user2']"

# The title's clip goes as a whole once the panel listed it; the user's clip stays.
edit_state 'st["projects"][0]["timelines"][0]["playhead"] = 86500'
r=$(list_effects)
title=$(python3 -c 'import json,sys; print(next(e["node"] for e in json.loads(sys.argv[1]) if e["effectId"] == "lower"))' "$r")
call davinci_delete_effect "{\"node\":\"$title\",\"wholeClip\":true,\"track\":2}" >/dev/null
wait_state "title clip deleted" "video[1]['items'] == [] and len(video[0]['items']) == 2"

# A card's title is only the clip's name, whatever keys it spells: the title's own setting is
# placed and stamped, not the file or the effect the name names.
named() { echo "[i for t in video for i in t['items'] if i['name'] == '$1']"; }
for name in "Lower SETTING=$bdir/apply_src/bg.setting" "Lower EFFECT=blur"; do
  expect_match "title named '$name'" "$(apply lower Titles "$name")" 'MODE=title'
  state_check "the title's own tools for '$name'" "len($(named "$name")) == 1 and sorted(t['regid'] for t in $(named "$name")[0]['comps'][0]['tools']) == ['MediaOut', 'TextPlus']"
  state_check "the title's own stamp for '$name'" "[t['data'].get('tw_id') for t in $(named "$name")[0]['comps'][0]['tools'] if t['regid'] == 'TextPlus'] == ['lower']"
done
edit_state 'st["projects"][0]["timelines"][0]["playhead"] = 86500'

# --- braces that do not pair, a project without media, a listing over two tracks ---------------
cp "$TW_EDITOR_STATE" "$tmp/state.saved"
edit_state '
def clip(id, start, tools):
    return {"id": id, "name": id, "start": start, "duration": 240, "mp": "m900", "comps": [{"tools": tools}]}
def blur(size):
    return [{"name": "MediaIn1", "regid": "MediaIn", "inputs": {}, "data": {}},
            {"name": "Blur1", "regid": "Blur", "inputs": {"Input": {"__conn": "MediaIn1"}, "XBlurSize": size}, "data": {"tw_id": "blur"}},
            {"name": "MediaOut1", "regid": "MediaOut", "inputs": {"Input": {"__conn": "Blur1"}}, "data": {}}]
tl = st["projects"][0]["timelines"][0]
tl["playhead"] = 86500
tl["tracks"]["video"] = [{"name": "Video 1", "items": [clip("low", 86400, blur(3))]},
                         {"name": "Video 2", "items": [clip("aside", 87000, blur(5))]},
                         {"name": "Video 3", "items": [clip("top", 86450, blur(7))]}]'
clips_now="json.dumps([(i['id'], i['start'], i['duration'], [(t['name'], t['inputs'], t['data']) for t in i['comps'][0]['tools']]) for tr in video for i in tr['items']], sort_keys=True)"
before=$(py_state "$clips_now")
# A title whose setting holds a brace in a string: a plain count finds no end to its tools. The
# carrier placed for it goes again, and no clip of the user's media is left over the picture.
printf '{\n\tTools = ordered() {\n\t\tOdd1 = TextPlus {\n\t\t\tInputs = {\n\t\t\t\tStyledText = Input { Value = "{{", },\n\t\t\t},\n\t\t},\n\t},\n\tActiveTool = "Odd1"\n}\n' \
  >"$data/effects/odd.setting"
expect "title with unpaired braces" "$(apply odd Titles)" '{"id":1,"err":"сборка титра: не разобрал .setting титра"}'
expect "no carrier left" "$(py_state "$clips_now")" "$before"
# An effect on a clip whose own composition holds a brace in a text, inserted as text: the
# composition built for it does not pair its braces, so it is kept aside and never imported.
edit_state 'video[2]["items"][0]["comps"][0]["tools"][1]["inputs"]["Label"] = "{"; st["scenario"] = {"fail": {"Paste": True}}'
before=$(py_state "$clips_now")
r=$(apply glow effects)
expect_match "unbalanced composition refused" "$r" '^\{"id":1,"err":"собранный \.comp битый \(скобки ([0-9]+)/([0-9]+)\) — импорт отменён"\}$'
[[ ${BASH_REMATCH[1]} != "${BASH_REMATCH[2]}" && -s $bdir/warm_built_BAD.comp ]] || fail "no BAD composition ($r)"
ok
expect "clip unchanged" "$(py_state "$clips_now")" "$before"
edit_state 'st["scenario"] = {}; del video[2]["items"][0]["comps"][0]["tools"][1]["inputs"]["Label"]'

# The clips at the playhead on tracks 3 and 1 (track 2's clip lies elsewhere): track 3's first.
rm -f "$bdir/effect_order.txt"
expect "listing over two tracks" "$(list_effects)" '[{"node": "Blur1", "effectId": "blur", "track": 3, "values": {"XBlurSize": 7}}, {"node": "Blur1", "effectId": "blur", "track": 1, "values": {"XBlurSize": 3}}]'
call davinci_set_params '{"node":"Blur1","track":1,"params":[{"id":"XBlurSize","value":12}]}' >/dev/null
wait_state "track 1 changed" "tools(1)['Blur1']['inputs']['XBlurSize'] == 12"
state_check "tracks 2 and 3 unchanged" "tools(3)['Blur1']['inputs']['XBlurSize'] == 7 and tools(2)['Blur1']['inputs']['XBlurSize'] == 5"

# A title needs a media clip to carry it: none in the project, and nothing is added.
edit_state 'tl = st["projects"][0]["timelines"][0]; tl["tracks"]["video"] = [{"name": "Video 1", "items": []}]; st["projects"][0]["media_pool"]["root"]["clips"] = []'
expect "no media clip" "$(apply lower Titles)" '{"id":1,"err":"нет ни одного медиа-клипа для носителя титра — добавь хотя бы один клип в проект"}'
state_check "nothing placed" "video == [{'name': 'Video 1', 'items': []}]"
edit_state 'st.clear(); st.update(json.load(open(sys.argv[1].replace("state.json", "state.saved"))))'

# --- the plugin's channel --------------------------------------------------------------------
node "$repo/standins/editor/plugin_host/host.js" "$plugin" &
plugin_pid=$!
info=$data/resolve_bridge.json
for _ in $(seq 1 50); do [[ -s $info ]] && break; sleep 0.1; done
[[ $(stat -c %a "$info") == 600 ]] || fail "resolve_bridge.json is not private"
ok
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$info")
at1=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["at"])' "$info")
expect "no token" "$(curl -s "http://127.0.0.1:$port/now")" '{"error":"token"}'
expect "wrong token" "$(curl -s -H 'X-TW-Token: 00' "http://127.0.0.1:$port/ping")" '{"error":"token"}'
expect "now" "$(call resolve_bridge '{"path":"/now"}')" '{"id":1,"ok":{"version":"19.1.3","product":"DaVinci Resolve Studio","page":"edit","project":"Demo","timeline":{"name":"Main","timecode":"01:00:04:04","fps":24,"dur":200,"w":1920,"h":1080}}}'
expect "page" "$(call resolve_bridge '{"path":"/page","body":{"page":"color"}}')" '{"id":1,"ok":{"ok":true}}'
state_check "page switched" "st['page'] == 'color'"
expect "page name" "$(call resolve_bridge '{"path":"/page","body":{"page":"Edit"}}')" '{"id":1,"err":"нет такой страницы"}'
expect "save" "$(call resolve_bridge '{"path":"/save","body":{}}')" '{"id":1,"ok":{"ok":true}}'
expect "seek" "$(call resolve_bridge '{"path":"/seek","body":{"sec":1.5}}')" '{"id":1,"ok":{"ok":true,"tc":"01:00:01:12"}}'
expect "get page" "$(call resolve_bridge '{"path":"/page"}')" '{"id":1,"err":"нет такого"}'
expect "bad path" "$(call resolve_bridge '{"path":"/now x"}')" '{"id":1,"err":"bad path"}'
sleep 2.5
at2=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["at"])' "$info")
(( at2 > at1 )) || fail "resolve_bridge.json not rewritten ($at1, $at2)"
ok
kill "$plugin_pid"; wait "$plugin_pid" 2>/dev/null || true; plugin_pid=
[[ ! -e $info ]] || fail "resolve_bridge.json left behind"
expect "plugin gone" "$(call resolve_bridge '{"path":"/now"}')" '{"id":1,"err":"offline"}'
echo "$passed passed, 0 failed"

#!/usr/bin/env bash
# The editor road end to end: the program's --stdio commands against the editor stand-in, which
# runs the real bridge script. One file, run in order, because the editor's presence is a process
# named "resolve" that every scenario here starts and stops.
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/support/editor_home.sh"
for i in $(seq 1 6); do printf 'clip %s' "$i" >"$media/sub$i.mov"; done
printf 'font' >"$tmp/Font.ttf"
cat >"$tmp/titles.drb" <<'EOF'
{"name":"Tarnwick Субтитры","clips":[{"name":"Lower","kind":"title","props":{"FPS":"30"},
 "comp":{"tools":[{"name":"L1","regid":"TextPlus","inputs":{"StyledText":"line"},"data":{}},
                  {"name":"ACC","regid":"TextPlus","inputs":{"StyledText":"key"},"data":{}},
                  {"name":"L3","regid":"TextPlus","inputs":{"StyledText":""},"data":{}}]}}]}
EOF

write_state() {  # $1: extra top-level members (JSON text, may be empty)
  cat >"$TW_EDITOR_STATE" <<EOF
{${1:+$1,}"current_project":"Demo",
 "projects":[{"name":"Demo","settings":{"timelineFrameRate":"24"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Main","start":86400,"end":88800,"playhead":86448,
   "settings":{"timelineFrameRate":"24","timelineResolutionWidth":"1920","timelineResolutionHeight":"1080"},
   "tracks":{"video":[{"name":"Video 1","items":[{"id":"user1","name":"user clip","start":86400,"duration":2400,"mp":"m900"}]}],
             "audio":[{"name":"Audio 1","items":[{"start":86400,"duration":240,"mp":"m900","source_start":48}]}]}}],
  "media_pool":{"root":{"name":"Master","clips":[{"id":"m900","name":"voice.wav","props":{"File Path":"/work/voice.wav","FPS":"24"}}],"folders":[]}}}]}
EOF
}

# One command through --stdio; prints its reply line.
call() {  # $1: command, $2: args JSON
  local args=${2:-'{}'}
  printf '{"id":1,"cmd":"%s","args":%s}\n' "$1" "$args" | "$bin" --stdio 2>>"$tmp/stderr"
}
expect() {  # $1: what, $2: reply, $3: wanted reply (exact)
  [[ "$2" == "$3" ]] || fail "$1: got $2, wanted $3"
  ok
}
expect_match() {  # $1: what, $2: reply, $3: extended regex
  [[ "$2" =~ $3 ]] || fail "$1: got $2, wanted /$3/"
  ok
}
# Checks the stand-in's state with a Python expression over `st` (the state) and `video` (its tracks).
state_check() {  # $1: what, $2: expression that must be true
  python3 - "$TW_EDITOR_STATE" "$2" <<'EOF' || fail "$1: state check failed: $2"
import json, sys
st = json.load(open(sys.argv[1]))
tl = st["projects"][0]["timelines"][0]
video = tl["tracks"]["video"]
def track(name):
    return next(t for t in video if t["name"] == name)
def texts(it):
    tools = {t["name"]: t for t in it["comps"][0]["tools"]}
    return tools["L1"]["inputs"]["StyledText"], tools["ACC"]["inputs"]["StyledText"], tools["L3"]["inputs"]["StyledText"]
sys.exit(0 if eval(sys.argv[2]) else 1)
EOF
  ok
}

clip() { printf '{"file":"%s","frame":%s,"frames":%s}' "$media/sub$1.mov" "$2" "$3"; }

# --- the editor installed but not running ---------------------------------------------------
write_state ""
expect "present" "$(call is_davinci_present)" '{"id":1,"ok":true}'
expect "alive without the editor" "$(call davinci_bridge_alive)" '{"id":1,"ok":false}'
expect "task without the editor" "$(call davinci_cmd '{"op":"ping"}')" '{"id":1,"err":"offline"}'
expect "unknown op" "$(call davinci_cmd '{"op":"Ping"}')" '{"id":1,"err":"bad_args"}'

# --- the editor running, the bridge woken by the kick ----------------------------------------
# Without the start-up hook (the user deleted it) the editor starts no bridge by itself.
rm "$fusion/Config/Tarnwick.fu"
start_editor
sleep 0.3
expect "alive before the kick" "$(call davinci_bridge_alive)" '{"id":1,"ok":false}'
r=$(call davinci_cmd '{"op":"ping"}')
expect_match "ping after the kick" "$r" '^\{"id":1,"ok":\{"bridge":9,"inst":"[^"]+","product":"DaVinci Resolve Studio","project":"Demo","timeline":"Main","version":"19.1.3"\}\}$'
grep -q 'просьба запустить его через fuscript: отправлена' "$tmp/stderr" || fail "no kick line in the log"
expect "alive after the kick" "$(call davinci_bridge_alive)" '{"id":1,"ok":true}'

r=$(call davinci_cmd '{"op":"timeline"}')
expect "timeline" "$r" '{"id":1,"ok":{"dur":100,"fps":24,"frames":2400,"h":1080,"name":"Main","project":"Demo","segments":[{"file":"/work/voice.wav","rec":0,"src_in":2,"src_out":12,"track":1}],"start":86400,"subs_tracks":[],"tc":"01:00:02:00","uid":"tl-1","w":1920}}'
expect "other timeline" "$(call davinci_cmd '{"op":"timeline","args":{"timeline":"tl-9"}}')" '{"id":1,"err":"timeline_changed"}'
r=$(call davinci_cmd "{\"op\":\"frame\",\"args\":{\"path\":\"$tmp/still.png\"}}")
expect "frame" "$r" "{\"id\":1,\"ok\":{\"path\":\"$tmp/still.png\",\"tc\":\"01:00:02:00\"}}"
[[ $(head -c 4 "$tmp/still.png" | od -An -c | tr -d ' ') == '211PNG' ]] || fail "the still is no PNG"
expect "frame without path" "$(call davinci_cmd '{"op":"frame"}')" '{"id":1,"err":"bad_args"}'
expect "fonts" "$(call davinci_cmd "{\"op\":\"fonts\",\"args\":{\"fonts\":[\"$tmp/Font.ttf\",\"rel/x.ttf\"]}}")" '{"id":1,"ok":{"n":1}}'
state_check "font announced" "st['fonts_added'] == ['$tmp/Font.ttf']"

# --- subtitles as video clips: placed, synced, replaced, removed -----------------------------
r=$(call davinci_cmd "{\"op\":\"subs_place\",\"args\":{\"timeline\":\"tl-1\",\"clips\":[$(clip 1 0 48),$(clip 2 48 24),$(clip 3 96 30)]}}")
expect "place" "$r" '{"id":1,"ok":{"index":2,"items":3,"missing":0,"track":"Субтитры","uid":"tl-1"}}'
state_check "placed clips" "[(i['start'], i['duration'], i['color']) for i in track('Субтитры')['items']] == [(86400, 48, 'Violet'), (86448, 24, 'Violet'), (86496, 30, 'Violet')]"
state_check "user clip untouched" "video[0]['items'][0]['id'] == 'user1'"

r=$(call davinci_cmd "{\"op\":\"subs_sync\",\"args\":{\"track\":\"Субтитры\",\"clips\":[$(clip 1 0 48),$(clip 2 60 24),$(clip 3 96 30)]}}")
expect "sync" "$r" '{"id":1,"ok":{"index":2,"items":1,"kept":2,"missing":0,"new":false,"removed":1,"track":"Субтитры","uid":"tl-1"}}'
state_check "synced clips" "sorted(i['start'] for i in track('Субтитры')['items']) == [86400, 86460, 86496]"
r=$(call davinci_cmd "{\"op\":\"subs_sync\",\"args\":{\"track\":\"Субтитры\",\"clips\":[$(clip 1 0 48),$(clip 2 60 24),$(clip 3 96 30)]}}")
expect "sync unchanged" "$r" '{"id":1,"ok":{"index":2,"items":0,"kept":3,"missing":0,"new":false,"removed":0,"track":"Субтитры","uid":"tl-1"}}'

r=$(call davinci_cmd "{\"op\":\"subs_replace\",\"args\":{\"track\":2,\"remove\":[\"$media/sub2.mov\"],\"clips\":[$(clip 4 60 24)]}}")
expect "replace" "$r" '{"id":1,"ok":{"index":2,"items":1,"missing":0,"new":false,"removed":1,"track":"Субтитры"}}'
state_check "replaced clip" "sorted(i['name'] for i in track('Субтитры')['items']) == ['sub1.mov', 'sub3.mov', 'sub4.mov']"

expect "remove" "$(call davinci_cmd '{"op":"subs_remove","args":{"track":"Субтитры"}}')" '{"id":1,"ok":{"index":2,"removed":3,"track":"Субтитры"}}'
state_check "track emptied, kept" "track('Субтитры')['items'] == [] and len(video) == 2"
expect "remove without track" "$(call davinci_cmd '{"op":"subs_remove","args":{}}')" '{"id":1,"err":"bad_args"}'
expect "missing file" "$(call davinci_cmd "{\"op\":\"subs_place\",\"args\":{\"clips\":[{\"file\":\"$media/none.mov\",\"frame\":0,\"frames\":5}]}}")" '{"id":1,"err":"no_file"}'

# --- Text+ titles: a batch over 50 with progress, and a user's edit carried over --------------
titles() {  # $1: count
  python3 - "$1" <<'EOF'
import json, sys
n = int(sys.argv[1])
print(json.dumps([{"frame": k * 20, "frames": 20, "l1": f"строка {k}", "acc": f"ключ {k}", "l3": "", "color": [0.5]}
                  for k in range(n)], ensure_ascii=False))
EOF
}
args="{\"tpl\":\"Lower\",\"drb\":\"$tmp/titles.drb\",\"keep\":true,\"track\":\"Субтитры\",\"titles\":$(titles 55)}"
touch "$tmp/watch"
( prev=; while [[ -f $tmp/watch ]]; do cur=$(cat "$bdir/task_result.json" 2>/dev/null || true)
    [[ "$cur" != "$prev" ]] && echo "$cur" >>"$tmp/progress"; prev=$cur; sleep 0.01; done ) &
watcher=$!
r=$(call davinci_cmd "{\"op\":\"subs_titles\",\"args\":$args}")
rm -f "$tmp/watch"; wait "$watcher"
expect "titles" "$r" '{"id":1,"ok":{"failed":0,"index":2,"items":55,"kept_edits":0,"lost_edits":0,"new":false,"removed":0,"track":"Субтитры","uid":"tl-1"}}'
grep -q '"stage":"place","state":"run","total":55' "$tmp/progress" || fail "no place progress: $(cat "$tmp/progress")"
grep -q '"done":50,"id":"[0-9]*","stage":"text","state":"run","total":55' "$tmp/progress" || fail "no text progress"
ok
state_check "55 titles" "len(track('Субтитры')['items']) == 55"
state_check "title texts" "all(texts(i) == (f'строка {k}', f'ключ {k}', '') for k, i in enumerate(sorted(track('Субтитры')['items'], key=lambda i: i['start'])))"
state_check "title marks and names" "all(i['comps'][0]['tools'][1]['data']['TWACC'] == i['name'] for i in track('Субтитры')['items'])"
state_check "title colour" "all(t['inputs'].get('Red1') == 0.5 and t['inputs'].get('Green1') == 1 for i in track('Субтитры')['items'] for t in i['comps'][0]['tools'] if t['name'] == 'ACC')"
state_check "title length" "all(i['duration'] == 20 for i in track('Субтитры')['items'])"
# The user edits the key line of the title at frame 40; the next run keeps the edit.
python3 - "$TW_EDITOR_STATE" <<'EOF'
import json, sys
st = json.load(open(sys.argv[1]))
for tr in st["projects"][0]["timelines"][0]["tracks"]["video"]:
    for it in tr["items"]:
        if it["start"] == 86440:
            it["comps"][0]["tools"][1]["inputs"]["StyledText"] = "правка"
json.dump(st, open(sys.argv[1], "w"), ensure_ascii=False)
EOF
args="{\"tpl\":\"Lower\",\"keep\":true,\"track\":\"Субтитры\",\"titles\":$(titles 3)}"
r=$(call davinci_cmd "{\"op\":\"subs_titles\",\"args\":$args}")
expect "titles again" "$r" '{"id":1,"ok":{"failed":0,"index":2,"items":3,"kept_edits":1,"lost_edits":0,"new":false,"removed":55,"track":"Субтитры","uid":"tl-1"}}'
state_check "edit kept" "[texts(i)[1] for i in sorted(track('Субтитры')['items'], key=lambda i: i['start'])] == ['ключ 0', 'ключ 1', 'правка']"
expect "no template" "$(call davinci_cmd '{"op":"subs_titles","args":{"tpl":"Nope","titles":[{"frame":0,"frames":5}]}}')" '{"id":1,"err":"no_template"}'

# --- the stand-in stopped mid-task -------------------------------------------------------------
# The editor hangs inside a call after the bridge took the task: the heartbeat ages out.
python3 - "$TW_EDITOR_STATE" <<'EOF'
import json, sys
st = json.load(open(sys.argv[1]))
st["scenario"] = {"hang": {"AppendToTimeline": 600}}
json.dump(st, open(sys.argv[1], "w"), ensure_ascii=False)
EOF
r=$(TW_BRIDGE_RUN_STALE_SECS=2 call davinci_cmd "{\"op\":\"subs_place\",\"args\":{\"clips\":[$(clip 5 0 10)]}}")
expect "taken, then silent" "$r" '{"id":1,"err":"timeout"}'
# task_result.json still says "run" for the task in task.txt.
expect "a task still running" "$(call davinci_cmd '{"op":"ping"}')" '{"id":1,"err":"busy"}'
# Once the heartbeat is stale, the next task wakes a new copy, which closes the stuck run and serves;
# until then a task is refused as busy.
for _ in $(seq 100); do
  r=$(call davinci_cmd '{"op":"ping"}')
  [[ $r == '{"id":1,"err":"busy"}' ]] || break
  sleep 0.2
done
expect_match "new copy" "$r" '"ok":\{"bridge":9'
stop_editor

# The bridge frozen before it takes the task, the editor still running: no answer.
write_state ""
rm -f "$bdir/heartbeat.txt" "$bdir/task_result.json"
start_editor
expect_match "fresh bridge" "$(call davinci_cmd '{"op":"ping"}')" '"ok":\{"bridge":9'
# Every copy of the bridge is frozen: the program's start may have woken a second one.
hosts=$(pgrep -f "host.lua editor $fusion/")
[[ -n $hosts ]] || fail "no script host of the bridge"
kill -STOP $hosts
r=$(TW_BRIDGE_ANSWER_SECS=1 call davinci_cmd '{"op":"ping"}')
expect "frozen bridge" "$r" '{"id":1,"err":"no_answer"}'
kill -CONT $hosts
# The editor gone: offline at once, and the bridge is not alive.
stop_editor
expect "editor gone" "$(call davinci_cmd '{"op":"ping"}')" '{"id":1,"err":"offline"}'
expect "alive when gone" "$(call davinci_bridge_alive)" '{"id":1,"ok":false}'

echo "$passed passed, 0 failed"

#!/usr/bin/env bash
# A timeline job's titles on the editor's timeline, end to end: one --stdio program against the
# editor stand-in (running the real bridge script) and the helper engine laid out by its install
# script, recognising speech made by espeak-ng. The job runs to done and places its titles; they
# are taken off and put back; the SRT text is handed out and read by ffmpeg; the edit server
# opens, answers with its secret only, re-makes the titles from a correction and ends with the
# session. One file, run in order: the editor's presence is a process named "resolve".
set -euo pipefail
bin=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/support/editor_home.sh"
root=$XDG_DATA_HOME/Tarnwick/Corvel
styles=$root/subs
jobs=$HOME/Documents/Tarnwick_Exports/Cutfold
mkdir -p "$XDG_DATA_HOME/com.quorbel.tarnwickcorvel" "$styles/fonts"

# --- the engine, the styles with their title template and font, the speech, the timeline ------
"$repo/standins/cfhelper/install.sh" "$root" "$(dirname "$bin")/standins/cfhelper/cfhelper" 2>/dev/null
printf '{"styles":{"base":{"template":"Tarnwick Base"}},"bin":"Tarnwick Субтитры"}' >"$styles/styles.json"
printf 'base\t\tclean\tЧистый\t-\t\tПросто и читаемо\tm\n' >"$styles/catalog.tsv"
# The title template is recorded at 30 frames a second, as the vendor's is.
cat >"$styles/Tarnwick Субтитры.drb" <<'EOF'
{"name":"Tarnwick Субтитры","clips":[{"name":"Tarnwick Base","kind":"title","props":{"FPS":"30"},
 "comp":{"tools":[{"name":"L1","regid":"TextPlus","inputs":{"StyledText":""},"data":{}},
                  {"name":"ACC","regid":"TextPlus","inputs":{"StyledText":""},"data":{}},
                  {"name":"L3","regid":"TextPlus","inputs":{"StyledText":""},"data":{}}]}}]}
EOF
font=$(ls /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 2>/dev/null || true)
if [[ -n $font ]]; then cp "$font" "$styles/fonts/Corvel Sans.ttf"; else printf 'font' >"$styles/fonts/Corvel Sans.ttf"; fi
printf 'Corvel Sans.ttf\tCorvel Sans\tCorvel Sans Regular\n' >"$styles/fonts.tsv"
# A font in the working folder of the program is never taken for the style's.
mkdir -p "$tmp/cwd/fonts" && printf 'stray' >"$tmp/cwd/fonts/Corvel Sans.ttf"

start_vendor
printf '{"license_token":"account-token"}' >"$XDG_DATA_HOME/com.quorbel.tarnwickcorvel/config.json"

python3 "$repo/tests/subs/speech.py" words "$media/voice.wav" water yesterday children three >"$tmp/truth.json"
frames=$(python3 -c "import wave; w = wave.open('$media/voice.wav'); print(int(w.getnframes() / w.getframerate() * 25))")
cat >"$TW_EDITOR_STATE" <<EOF
{"current_project":"Reels",
 "projects":[{"name":"Reels","settings":{"timelineFrameRate":"25"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Timeline 1","start":90000,"end":90300,"playhead":90050,
   "settings":{"timelineFrameRate":"25","timelineResolutionWidth":"1280","timelineResolutionHeight":"720"},
   "tracks":{"video":[{"name":"Video 1","items":[{"id":"user1","name":"user clip","start":90000,"duration":300,"mp":"m2"}]}],
             "audio":[{"name":"Audio 1","items":[{"start":90000,"duration":$frames,"mp":"m2","source_start":0}]}]}}],
  "media_pool":{"root":{"name":"Master","folders":[],"clips":[
    {"id":"m2","name":"voice.wav","props":{"File Path":"$media/voice.wav","FPS":"25"}}]}}}]}
EOF
"$repo/standins/editor/bin/resolve" &
editor_pid=$!

start_program "$tmp/cwd"
# A Python expression over the editor's state: tl (the timeline), track(name) (its video track).
state_check() {  # $1: what, $2: expression
  python3 - "$TW_EDITOR_STATE" "$2" <<'EOF' || fail "$1: $2"
import json, sys
st = json.load(open(sys.argv[1]))
tl = st["projects"][0]["timelines"][0]
def track(name):
    return next((t for t in tl["tracks"]["video"] if t["name"] == name), {"items": []})
def texts(item):
    tools = {t["name"]: t["inputs"].get("StyledText", "") for t in item["comps"][0]["tools"]}
    return " ".join(x for x in (tools["L1"], tools["ACC"], tools["L3"]) if x)
sys.exit(0 if eval(sys.argv[2]) else 1)
EOF
  ok
}
wait_event() {  # $1: job id, $2: stage, $3: text, $4: seconds
  for _ in $(seq $(( ${4:-120} * 10 ))); do
    grep -q "\"event\":\"subs-progress\",\"payload\":{\"id\":\"$1\",\"stage\":\"$2\",\"pct\":[^,]*,\"text\":\"$3\"" \
      "$tmp/out.log" && return 0
    sleep 0.1
  done
  fail "no $2 event for $1"
}
project() { python3 -c "import json, sys; print(json.load(open(sys.argv[1]))$2)" "$jobs/$1/project.json"; }
# The pids of the edit servers that run (engine processes in editor mode).
editors() { for p in /proc/[0-9]*; do { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q '^[^ ]*cfhelper editor ' && basename "$p"; done; true; }

# --- the job runs to done and its titles are on their own track ---------------------------------
id="Reels — Timeline 1"
call subs_attach
reply_check "attached" "r['id'] == '$id' and r['state'] == 'new'"
call subs_resume "{\"id\":\"$id\"}"
wait_event "$id" done "" 180
call subs_project "{\"id\":\"$id\"}"
reply_check "placed" "r['state'] == 'done' and r['placed'] == 'Субтитры' and r['place_err'] == '' and r['look_kind'] == 'live'"
titles=$(python3 -c "import json; print(len(json.load(open('$jobs/$id/titles.json'))['clips']))")
[[ $titles -ge 1 ]] || fail "no titles made"
state_check "titles on their track" "len(track('Субтитры')['items']) == $titles"
state_check "the recognised words on the titles" "sum(w in ' '.join(texts(i) for i in track('Субтитры')['items']).lower() for w in ('water', 'yesterday', 'children', 'three')) >= 3"
state_check "the user's track untouched" "[i['id'] for i in track('Video 1')['items']] == ['user1']"
cmp -s "$styles/fonts/Corvel Sans.ttf" "$HOME/.local/share/fonts/Corvel Sans.ttf" ||
  fail "the style's font was not installed for the user"
ok
state_check "the editor got the font" "st.get('fonts_added') == ['$HOME/.local/share/fonts/Corvel Sans.ttf']"

# --- off the timeline and back ------------------------------------------------------------------
call subs_unplace "{\"id\":\"$id\"}"
reply_check "unplaced" "r['placed'] == '' and r['state'] == 'done'"
state_check "exactly the titles removed" "track('Субтитры')['items'] == [] and [i['id'] for i in track('Video 1')['items']] == ['user1'] and len(tl['tracks']['audio'][0]['items']) == 1"
call subs_unplace "{\"id\":\"$id\"}"
reply_check "unplaced twice" "r['placed'] == ''"
call subs_place "{\"id\":\"$id\"}"
reply_check "placed again" "r['placed'] == 'Субтитры'"
state_check "one set of titles" "len(track('Субтитры')['items']) == $titles and len(tl['tracks']['video']) == 2"

# --- the SRT text, as ffmpeg reads it -------------------------------------------------------------
call subs_srt "{\"id\":\"$id\"}"
python3 -c "import json, sys; sys.exit(0 if json.loads(sys.argv[1])['ok'] == open(sys.argv[2]).read() else 1)" \
  "$reply" "$jobs/$id/subs.srt" || fail "subs_srt is not the job's file"
ok
ffmpeg -v error -i "$jobs/$id/subs.srt" -f srt - >"$tmp/read.srt" || fail "ffmpeg cannot read subs.srt"
[[ $(grep -c -- '-->' "$tmp/read.srt") -eq $titles ]] || fail "ffmpeg read $(grep -c -- '-->' "$tmp/read.srt") cues, not $titles"
python3 - "$tmp/read.srt" "$tmp/truth.json" <<'EOF' || fail "the recognised words are not in the SRT"
import json, sys
text = open(sys.argv[1]).read().lower()
sys.exit(0 if sum(t["w"] in text for t in json.load(open(sys.argv[2]))) >= 3 else 1)
EOF
ok
call subs_srt '{"id":"none"}'
reply_check "no such job" "r == 'gone'"

# --- the edit server: its secret, a correction, its end --------------------------------------------
call subs_edit_open "{\"id\":\"$id\"}" 60
reply_check "opened" "isinstance(r.get('port'), int) and r['port'] > 0"
port=$(python3 -c "import json, sys; print(json.loads(sys.argv[1])['ok']['port'])" "$reply")
[[ $(editors | wc -l) -eq 1 ]] || fail "not one edit server: $(editors)"
ok
call subs_edit_open "{\"id\":\"$id\"}"
reply_check "opened again" "r['port'] == $port"
[[ $(editors | wc -l) -eq 1 ]] || fail "a second edit server"
ok
code=$(curl -s -o "$tmp/bare" -w '%{http_code}' "http://127.0.0.1:$port/api/state")
[[ $code == 403 && $(cat "$tmp/bare") == '{"error":"forbidden"}' ]] || fail "served without its secret: $code $(cat "$tmp/bare")"
ok
pid=$(editors)
secret=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^TS_CORVEL_EDIT_SECRET=//p')
[[ ${#secret} -eq 64 ]] && ! tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qF "$secret" || fail "the secret is not in the environment only"
ok
call subs_edit_api "{\"id\":\"$id\",\"path\":\"/api/state\"}"
reply_check "state" "len(r['words']) >= 3 and len(r['events']) >= 1 and r['dur'] > 0"
# The first phrase's first word becomes "Lighthouse".
body=$(python3 -c "
import json, sys
s = json.loads(sys.argv[1])['ok']
first = s['events'][0]['l1'][0] if s['events'][0].get('l1') else s['events'][0]['acc'][0]
s['words'][first]['w'] = 'Lighthouse'
print(json.dumps({'id': sys.argv[2], 'path': '/api/apply', 'body': {'words': s['words'], 'events': s['events']}}))" "$reply" "$id")
call subs_edit_api "$body"
reply_check "applied" "r['ok'] is True and r['changed'] == 1"
wait_event "$id" done edit 60
state_check "the correction on the timeline" "'Lighthouse' in ' '.join(texts(i) for i in track('Субтитры')['items']) and len(track('Субтитры')['items']) == $titles"
grep -q Lighthouse "$jobs/$id/subs.srt" || fail "the SRT does not carry the correction"
ok
call subs_edit_close "{\"id\":\"$id\"}"
reply_check "closed" "r is None"
for _ in $(seq 50); do [[ -z $(editors) ]] && break; sleep 0.1; done
[[ -z $(editors) ]] || fail "the edit server still runs"
ok
call subs_edit_api "{\"id\":\"$id\",\"path\":\"/api/state\"}"
reply_check "closed session" "r == 'closed'"
grep -q account-token "$tmp/stderr" "$root/subs.log" && fail "the account token was logged"
ok

exec 3>&-
wait "$prog_pid" || true
prog_pid=
echo "place_edit: $passed checks passed"

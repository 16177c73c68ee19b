#!/usr/bin/env bash
# Subtitle jobs of the editor's timeline end to end: one --stdio program against the editor
# stand-in (running the real bridge script), the helper engine laid out by its install script
# (recognising real speech made by espeak-ng), a style catalogue and the vendor stand-in's phrase
# service. One file, run in order: the editor's presence is a process named "resolve".
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$repo/tests/support/editor_home.sh"
root=$XDG_DATA_HOME/Tarnwick/Corvel
jobs=$HOME/Documents/Tarnwick_Exports/Cutfold
mkdir -p "$XDG_DATA_HOME/com.quorbel.tarnwickcorvel"

# --- the engine, the styles, the vendor, the speech and the editor's timeline -----------------
"$repo/standins/cfhelper/install.sh" "$root" "$(dirname "$bin")/standins/cfhelper/cfhelper" 2>/dev/null
mkdir -p "$root/subs/cards/live"
printf '{"styles":{"base":{"template":"Tarnwick Base"}},"bin":"Tarnwick Субтитры"}' >"$root/subs/styles.json"
printf 'base\t\tclean\tЧистый\t-\t\tПросто и читаемо\tm\nneon\tpop\tneon\tНеон\tout\tpop\t\tl\n# old\tx\ty\tz\n' \
  >"$root/subs/catalog.tsv"
printf 'card' >"$root/subs/cards/live/base.webp"

start_vendor
printf '{"license_token":"account-token"}' >"$XDG_DATA_HOME/com.quorbel.tarnwickcorvel/config.json"

python3 "$here/speech.py" words "$media/voice.wav" water yesterday children three >"$tmp/truth.json"
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180:r=25:d=12 "$media/shot.mp4"
frames=$(python3 -c "import wave; w = wave.open('$media/voice.wav'); print(int(w.getnframes() / w.getframerate() * 25))")
cat >"$TW_EDITOR_STATE" <<EOF
{"current_project":"Reels",
 "projects":[{"name":"Reels","settings":{"timelineFrameRate":"25"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Timeline 1","start":90000,"end":90300,"playhead":90050,
   "settings":{"timelineFrameRate":"25","timelineResolutionWidth":"1280","timelineResolutionHeight":"720"},
   "tracks":{"video":[{"name":"Video 1","items":[{"start":90000,"duration":300,"mp":"m1"}]}],
             "audio":[{"name":"Audio 1","items":[{"start":90025,"duration":$frames,"mp":"m2","source_start":0}]},
                      {"name":"Субтитры звук","items":[{"start":90000,"duration":100,"mp":"m2"}]}]}}],
  "media_pool":{"root":{"name":"Master","folders":[],"clips":[
    {"id":"m1","name":"shot.mp4","props":{"File Path":"$media/shot.mp4","FPS":"25"}},
    {"id":"m2","name":"voice.wav","props":{"File Path":"$media/voice.wav","FPS":"25"}}]}}}]}
EOF
"$repo/standins/editor/bin/resolve" &
editor_pid=$!

# --- one program for the whole run: commands in, replies and events out -----------------------
start_program
expect() { [[ "$2" == "$3" ]] || fail "$1: got $2, wanted $3"; ok; }
expect_match() { [[ "$2" =~ $3 ]] || fail "$1: got $2, wanted /$3/"; ok; }
# The stages a job's subs-progress events went through, once each in a row: the engine's own
# progress within a stage (decode, asr, job, fractions of a stage) and INFO texts left out.
stages() {  # $1: job id, $2: the line count to start after
  tail -n +"$(( ${2:-0} + 1 ))" "$tmp/out.log" | python3 -c '
import json, sys
out = []
for line in sys.stdin:
    e = json.loads(line)
    if e.get("event") != "subs-progress" or e["payload"]["id"] != sys.argv[1]: continue
    p = e["payload"]
    if p["stage"] in ("info", "decode", "asr", "job"): continue
    s = p["stage"] + (":1" if p["pct"] == 1 and p["stage"] == "done" else "")
    if not out or out[-1] != s: out.append(s)
print(" ".join(out))' "$1"
}
wait_stage() {  # $1: job id, $2: stage, $3: from line, $4: seconds (default 120)
  for _ in $(seq $(( ${4:-120} * 10 ))); do
    [[ " $(stages "$1" "$3") " == *" $2 "* ]] && return 0
    sleep 0.1
  done
  fail "job $1 never reached $2 (stages: $(stages "$1" "$3"))"
}
lines() { wc -l <"$tmp/out.log"; }
project() { python3 -c "import json, sys; print(json.load(open(sys.argv[1]))$2)" "$jobs/$1/project.json"; }

# --- status, styles, the timeline and its job --------------------------------------------------
call subs_status
expect "status" "$reply" "{\"id\":$n,\"ok\":{\"engine\":\"ok\",\"styles\":true,\"dir\":\"$jobs\",\"mock\":false}}"
call subs_styles
reply_check "styles" "[(s['id'], s['kind'], s['card'] != '') for s in r] == [('base', 'live', True), ('neon', 'fx', False)] and r[0]['tp'] == {'template': 'Tarnwick Base'} and r[1]['tp'] is None"

call subs_timeline '{}' 90
reply_check "timeline" "r['ok'] and r['id'] == 'Reels — Timeline 1' and r['proj'] is None and r['tl']['fps'] == 25 and r['tl']['w'] == 1280"
reply_check "timeline clips" "[(s['path'], s['at'], s['track']) for s in r['tl']['segments']] == [('$media/voice.wav', 1, 1)]"
id="Reels — Timeline 1"
call subs_attach
reply_check "attached" "r['id'] == '$id' and r['kind'] == 'timeline' and r['state'] == 'new' and r['recipe'] == '' and r['project'] == 'Reels' and r['dur'] == 12"
[[ -f $jobs/$id/project.json && -f $jobs/$id/timeline.json ]] || fail "no job folder"
expect "project keys" "$(project "$id" '.keys().__str__()')" "dict_keys(['kind', 'project', 'timeline', 'name', 'created', 'recipe', 'state', 'media'])"
call subs_timeline
reply_check "timeline with its job" "r['proj']['id'] == '$id'"

# --- a job runs its stages to done --------------------------------------------------------------
from=$(lines)
call subs_resume "{\"id\":\"$id\"}"
expect "resume" "$reply" "{\"id\":$n,\"ok\":null}"
wait_stage "$id" done:1 "$from"
expect "stages" "$(stages "$id" "$from")" "queue words phrases titles place done done:1"
grep -q "\"payload\":{\"id\":\"$id\",\"stage\":\"asr\"" "$tmp/out.log" || fail "no recognition progress"
ok
python3 - "$jobs/$id/words.json" "$tmp/truth.json" <<'EOF' || fail "the words are not where the timeline has them"
import json, sys
words = json.load(open(sys.argv[1]))["words"]
truth = json.load(open(sys.argv[2]))
right = sum(1 for t in truth if any(w["w"] == t["w"] and abs(w["t"] - (t["t"] + 1)) < 0.3 for w in words))
sys.exit(0 if right >= 3 else 1)
EOF
ok
expect "done" "$(project "$id" '["state"]')" "done"
expect "phrases from the service" "$(project "$id" '["heuristic"]')" "False"
expect "live look" "$(project "$id" '["look_kind"]')" "live"
[[ -s $jobs/$id/titles.json && -s $jobs/$id/subs.srt && -f $jobs/$id/segments.tsv ]] || fail "no titles"
ok
call subs_project "{\"id\":\"$id\"}"
reply_check "record" "r['state'] == 'done' and r['out'].endswith('titles.json') and r['srt'].endswith('subs.srt') and not r['running'] and r['fps'] == 25"

# --- a new style: the titles are made again as rendered clips ------------------------------------
from=$(lines)
call subs_restyle "{\"id\":\"$id\",\"recipe\":\"neon\"}"
expect "restyle" "$reply" "{\"id\":$n,\"ok\":null}"
wait_stage "$id" done:1 "$from" 180
expect "restyle stages" "$(stages "$id" "$from")" "queue render place done done:1"
expect "fx look" "$(project "$id" '["look_kind"]')" "fx"
[[ -s $jobs/$id/clips.tsv && -s $jobs/$id/out.mov && -s $jobs/$id/out.mov.srt ]] || fail "no render"
ok
call subs_restyle "{\"id\":\"$id\",\"recipe\":\"ne on\"}"
expect "bad recipe" "$reply" "{\"id\":$n,\"err\":\"bad_recipe\"}"

# --- stopped mid-stage, then resumed ----------------------------------------------------------
rm "$jobs/$id/words.json"
from=$(lines)
call subs_resume "{\"id\":\"$id\"}"
wait_stage "$id" words "$from"
call subs_cancel "{\"id\":\"$id\"}"
expect "cancel" "$reply" "{\"id\":$n,\"ok\":null}"
wait_stage "$id" stopped "$from" 30
expect "stopped" "$(project "$id" '["state"]')" "stopped"
[[ ! -f $jobs/$id/words.json ]] || fail "the stopped stage left its words"
ok
from=$(lines)
call subs_resume "{\"id\":\"$id\"}"
wait_stage "$id" done:1 "$from" 180
expect "resumed" "$(project "$id" '["state"]')" "done"
[[ -s $jobs/$id/words.json ]] || fail "no words after the resume"
ok
call subs_cancel '{"id":"a:b"}'
expect "cancel bad id" "$reply" "{\"id\":$n,\"err\":\"bad_id\"}"

# --- the list, newest first; deleting --------------------------------------------------------
for f in a b c; do cp "$media/voice.wav" "$media/$f.wav"; done
call subs_start "{\"media\":\"$media/a.wav\",\"run\":false}"
expect "media job" "$reply" "{\"id\":$n,\"ok\":\"a\"}"
call subs_start "{\"media\":\"$media/b.wav\",\"run\":false}"
call subs_start "{\"media\":\"$media/c.wav\",\"run\":false}"
python3 - "$jobs" <<'EOF'
import json, os, sys
for name, created in (("a", 100), ("b", 300), ("c", 200)):
    p = os.path.join(sys.argv[1], name, "project.json")
    d = json.load(open(p)); d["created"] = created; json.dump(d, open(p, "w"))
EOF
call subs_projects
reply_check "newest first" "[p['id'] for p in r] == ['$id', 'b', 'c', 'a'] and r[1]['kind'] == 'file' and r[1]['state'] == 'new'"
call subs_delete '{"id":".."}'
expect "delete .." "$reply" "{\"id\":$n,\"err\":\"bad_id\"}"
call subs_delete '{"id":"b"}'
expect "delete" "$reply" "{\"id\":$n,\"ok\":null}"
[[ ! -e $jobs/b && -f $XDG_DATA_HOME/Trash/files/b/project.json && -f $XDG_DATA_HOME/Trash/info/b.trashinfo ]] ||
  fail "the job did not go to the trash"
ok
call subs_delete '{"id":"b"}'
expect "delete again" "$reply" "{\"id\":$n,\"err\":\"gone\"}"
call subs_projects
reply_check "after the delete" "[p['id'] for p in r] == ['$id', 'c', 'a']"

# --- the frame under the playhead ---------------------------------------------------------------
call subs_frame
reply_check "frame" "r['path'] == '$root/subs_frame/frame0.jpg' and r['tc'] == '01:00:02:00'"
[[ $(head -c 2 "$root/subs_frame/frame0.jpg" | od -An -tx1 | tr -d ' ') == ffd8 ]] || fail "the frame is no JPEG"
ok
grep -q account-token "$tmp/stderr" "$root/subs.log" && fail "the account token was logged"
ok

exec 3>&-
wait "$prog_pid" || true
prog_pid=
echo "timeline_jobs: $passed checks passed"

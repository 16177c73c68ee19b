#!/usr/bin/env bash
# The demo's subtitles on the editor's timeline: the demo clip (a test picture with a voice made
# by espeak-ng, on a 24 fps timeline), the vendor's subtitle styles with their title template, the
# helper engine laid out by its install script and the editor stand-in running the real bridge
# script. A timeline job runs to done and places its titles on «Субтитры»: each title lasts the
# frames its phrase has and ends at or before the next one's start, as one track of the editor
# must hold them.
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/support/editor_home.sh"
root=$XDG_DATA_HOME/Tarnwick/Corvel
jobs=$HOME/Documents/Tarnwick_Exports/Cutfold
mkdir -p "$XDG_DATA_HOME/com.quorbel.tarnwickcorvel" "$root"

"$repo/standins/cfhelper/install.sh" "$root" "$(dirname "$bin")/standins/cfhelper/cfhelper" 2>/dev/null
cp -r "$repo/standins/vendor/fixtures/subs" "$root/subs"
start_vendor
printf '{"license_token":"account-token"}' >"$XDG_DATA_HOME/com.quorbel.tarnwickcorvel/config.json"

# The demo clip, made as scripts/run makes it.
clip=$media/talk.mov
espeak-ng -v en-us+klatt3 -s 150 -g 8 -w "$media/voice.wav" \
  "The weather was very good today, so we walked to the river. The children played in the garden until the evening. She opened the window and the morning light came in."
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x180:rate=24 -i "$media/voice.wav" -shortest \
  -c:v mpeg4 -q:v 4 -c:a aac -y "$clip"
frames=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip" | awk '{ print int($1 * 24 + 0.999) }')
cat >"$TW_EDITOR_STATE" <<JSON
{"current_project":"Demo",
 "projects":[{"name":"Demo","settings":{"timelineFrameRate":"24"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Main","start":86400,"end":$((86400 + frames)),"playhead":86448,
   "settings":{"timelineFrameRate":"24","timelineResolutionWidth":"1920","timelineResolutionHeight":"1080"},
   "tracks":{"video":[{"name":"Video 1","items":[{"id":"demo1","name":"talk.mov","start":86400,"duration":$frames,"mp":"m1"}]}],
             "audio":[{"name":"Audio 1","items":[{"id":"demo1a","name":"talk.mov","start":86400,"duration":$frames,"mp":"m1","source_start":0}]}]}}],
  "media_pool":{"root":{"name":"Master","clips":[{"id":"m1","name":"talk.mov","props":{"File Path":"$clip","FPS":"24"}}],"folders":[]}}}]}
JSON
"$repo/standins/editor/bin/resolve" &
editor_pid=$!

start_program
id="Demo — Main"
call subs_attach '{}' 120
reply_check "attached" "r['id'] == '$id' and r['state'] == 'new'"
call subs_resume "{\"id\":\"$id\"}"
for _ in $(seq 3000); do
  grep -q "\"event\":\"subs-progress\",\"payload\":{\"id\":\"$id\",\"stage\":\"done\",\"pct\":1" "$tmp/out.log" && break
  sleep 0.1
done
call subs_project "{\"id\":\"$id\"}"
reply_check "placed" "r['state'] == 'done' and r['placed'] == 'Субтитры' and r['place_err'] == ''"

# The titles on their track against the phrases of titles.json (24 fps, as the timeline).
python3 - "$TW_EDITOR_STATE" "$jobs/$id/titles.json" <<'EOF' || fail "the titles do not lie one after another"
import json, sys
st = json.load(open(sys.argv[1]))
want = json.load(open(sys.argv[2]))["clips"]
tl = st["projects"][0]["timelines"][0]
track = next(t for t in tl["tracks"]["video"] if t["name"] == "Субтитры")
items = sorted(track["items"], key=lambda i: i["start"])
got = [(i["start"] - tl["start"], i["duration"]) for i in items]
print("titles:", got, file=sys.stderr)
assert len(items) == len(want) >= 3, (len(items), len(want))
for a, b in zip(got, got[1:]):
    assert a[0] + a[1] <= b[0], f"{a} runs into {b}"
for (start, dur), w in zip(got, sorted(want, key=lambda w: w["frame"])):
    assert start == w["frame"] and dur <= w["frames"], (start, dur, w["frame"], w["frames"])
EOF
ok

exec 3>&-
wait "$prog_pid" || true
prog_pid=
echo "demo_titles: $passed checks passed"

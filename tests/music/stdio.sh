#!/usr/bin/env bash
# The music commands through the program's --stdio transport, with the stand-in music engine as
# the developer override and the vendor stand-in: the service's card probe, three variants with
# their side files and progress events, deleting only inside the created-music folder, unloading,
# a fragment cut from a created track, and the smart search's request and hits.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
vendor_pid=""
trap '[[ -n "$vendor_pid" ]] && kill "$vendor_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
unset TW_GEN_ROOT TW_GEN_SCRIPT
python3 "$here/standins/musicgen/install.py" "$tmp/ace" --tiers fast,normal
export TW_GEN_PY=/usr/bin/python3 TW_ACE_ROOT="$tmp/ace"
export MUSICGEN_STANDIN='{"card": {"name": "NVIDIA GeForce RTX 4070", "total": 12282, "free": 9000}}'
created="$tmp/Documents/Tarnwick_Exports/Созданная музыка"
applog="$tmp/data/com.quorbel.tarnwickcorvel/app.log"
mkdir -p "$tmp/data/Tarnwick/Corvel"  # the data root, where musicgen.log goes

run() { "$bin" --stdio 2>/dev/null >"$tmp/all"; grep '^{"id"' "$tmp/all" >"$tmp/out" || true; }
reply() { python3 -c 'import json,sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m["id"] == int(sys.argv[2]): print(json.dumps(m.get("ok", m.get("err")), ensure_ascii=False))' "$tmp/out" "$1"; }
field() { reply "$1" | python3 -c 'import json,sys; v=json.load(sys.stdin)
for k in sys.argv[1].split("."): v = v[int(k)] if isinstance(v, list) else v[k]
print(json.dumps(v, ensure_ascii=False) if not isinstance(v, str) else v)' "$2"; }
check() { [[ "$1" == "$2" ]] || { echo "reply $3: expected [$2], got [$1]" >&2; exit 1; }; }

# The engine is there, so generation is offered whatever the card; the probe is the service's.
run <<'IN'
{"id":1,"cmd":"musicgen_available","args":{}}
{"id":2,"cmd":"musicgen_probe","args":{}}
{"id":3,"cmd":"musicgen_dir","args":{}}
IN
check "$(reply 1)" true 1
check "$(field 2 gpu)" "RTX 4070" 2
check "$(field 2 vram)" 12.0 2
check "$(field 2 tier)" best 2
check "$(field 2 have)" '{"fast": true, "normal": true, "best": false}' 2
check "$(reply 3)" "\"$created\"" 3
[[ -d "$created" ]]

# Three variants, named and tagged, with their sidecars and the service's progress events.
run <<'IN'
{"id":1,"cmd":"musicgen_generate","args":{"caption":"calm piano, instrumental","duration":40,"quality":"fast","name":"Ночной город","tag":"g1","variants":3,"bpm":120,"fadeOut":2}}
IN
check "$(field 1 ok)" true 1
check "$(field 1 paths.2)" "$created/Ночной город 3.flac" 1
for n in "" " 2" " 3"; do
  f="$created/Ночной город$n.flac"
  [[ -s "$f" && -s "$f.json" ]] || { echo "missing $f or its sidecar" >&2; exit 1; }
  python3 - "$f.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
assert list(s) == ["caption", "duration", "quality", "bpm", "seed", "made"], s
assert (s["caption"], s["duration"], s["quality"], s["bpm"]) == ("calm piano, instrumental", 40.0, "fast", 120), s
PY
done
python3 - "$tmp/all" <<'PY'
import json, sys
ev = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{"event":"musicgen-progress"')]
assert ev and all(e["payload"]["tag"] == "g1" for e in ev), ev
assert ev[0]["payload"]["stage"] == "load" and ev[-1]["payload"]["pct"] == 95, ev
PY
grep -q 'musicgen: служба запущена' "$applog"
grep -q 'Traceback' "$tmp/data/Tarnwick/Corvel/musicgen.log" && exit 1
[[ -f "$tmp/data/Tarnwick/Corvel/musicgen.log" ]]

# Arguments the table refuses; deletions only inside the created-music folder; the idle unload.
echo flac >"$tmp/elsewhere.flac"
run <<IN
{"id":1,"cmd":"musicgen_generate","args":{"duration":30,"quality":"fast"}}
{"id":2,"cmd":"musicgen_generate","args":{"caption":"x","duration":30,"quality":"fast","bpm":120.5}}
{"id":3,"cmd":"musicgen_delete","args":{"path":"$tmp/elsewhere.flac"}}
{"id":4,"cmd":"musicgen_delete","args":{"path":"$created"}}
{"id":5,"cmd":"musicgen_delete","args":{"path":"$created/../../../elsewhere.flac"}}
{"id":6,"cmd":"musicgen_delete","args":{"path":"$created/Ночной город 3.flac"}}
{"id":7,"cmd":"musicgen_unload","args":{}}
IN
reply 1 | grep -q 'missing required key caption' 
reply 2 | grep -q 'invalid args `bpm` for command `musicgen_generate`'
check "$(reply 3)" '"not_gen"' 3
check "$(reply 4)" '"not_gen"' 4
check "$(reply 5)" '"not_gen"' 5
check "$(reply 6)" null 6
check "$(reply 7)" null 7
[[ -f "$tmp/elsewhere.flac" && ! -e "$created/Ночной город 3.flac" && ! -e "$created/Ночной город 3.flac.json" ]]
[[ -f "$tmp/data/Trash/files/Ночной город 3.flac" ]]
grep -q 'musicgen: служба выключена (простой)' "$applog"
run <<IN
{"id":1,"cmd":"musicgen_delete","args":{"path":"$created/Ночной город 3.flac"}}
{"id":2,"cmd":"musicgen_unload","args":{}}
IN
check "$(reply 1)" '"gone"' 1
check "$(reply 2)" null 2
[[ "$(grep -c 'musicgen: служба выключена (простой)' "$applog")" == 2 ]]

# A fragment of a created track, into the export folder.
run <<IN
{"id":1,"cmd":"music_segment","args":{"path":"$created/Ночной город.flac","mode":"best","sec":16,"bpm":null,"title":null}}
{"id":2,"cmd":"music_segment","args":{"path":"$created/Ночной город 2.flac","mode":"loop","sec":30,"bpm":null,"title":null}}
IN
check "$(field 1 out)" "$tmp/Documents/Tarnwick_Exports/Музыка — фрагменты/Ночной город — лучшее 16 с.wav" 1
check "$(field 1 bars)" 8 1
check "$(field 1 bpm)" 120.0 1
# The stand-in's bars begin every 2 s at 120 BPM; the piece starts just before one.
python3 -c 'import sys; t = float(sys.argv[1]); assert abs(t - 2 * round(t / 2)) < 0.01, t' "$(field 1 start)"
[[ -s "$tmp/Documents/Tarnwick_Exports/Музыка — фрагменты/Ночной город — лучшее 16 с.wav" ]]
check "$(field 2 bars)" 16 2

# Without the engine: offered only by the card, through the engine host's probe when it is built.
unset TW_GEN_PY TW_ACE_ROOT
run <<'IN'
{"id":1,"cmd":"musicgen_available","args":{}}
{"id":2,"cmd":"musicgen_probe","args":{}}
IN
check "$(reply 2)" '"not_installed"' 2
if "$bin" --list-commands | grep -q '^gpu_info async bound'; then
  export PATH="$here/standins/nvidia-smi:$PATH"
  for card in '4096:true' '3072:false'; do
    export NVIDIA_SMI_SCENARIO="{\"cards\": [{\"name\": \"NVIDIA GeForce GTX\", \"total\": ${card%%:*}, \"free\": 1000}]}"
    run <<'IN'
{"id":1,"cmd":"musicgen_available","args":{}}
IN
    check "$(reply 1)" "${card#*:}" "available with ${card%%:*} MiB"
  done
else
  check "$(reply 1)" false 1
fi

# The smart search against the vendor stand-in.
python3 "$here/standins/vendor/server.py" --port-file "$tmp/port" --log "$tmp/requests.log" >/dev/null &
vendor_pid=$!
for _ in $(seq 1200); do [[ -s "$tmp/port" ]] && break; sleep 0.05; done
export TW_VENDOR_URL="http://127.0.0.1:$(cat "$tmp/port")"
run <<'IN'
{"id":1,"cmd":"music_smart_search","args":{"mode":"text","q":"спокойный лоу-фай с пианино","deep":true}}
{"id":2,"cmd":"music_smart_search","args":{"mode":"similar","file":"lofi_rain.wav"}}
{"id":3,"cmd":"music_smart_search","args":{"mode":"dance"}}
{"id":4,"cmd":"music_smart_search","args":{"q":"x"}}
IN
check "$(field 1 0)" '["lofi_rain.wav", 0.8, "мягкие клавиши и шум дождя"]' 1
check "$(reply 2)" '[["night_drive.wav", 0.9, ""], ["calm_morning.wav", 0.8, ""]]' 2
check "$(reply 3)" '"bad_mode"' 3
reply 4 | grep -q 'missing required key mode' 
python3 - "$tmp/requests.log" <<'PY'
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
bodies = {json.loads(r["body"])["mode"]: r for r in reqs if r["path"] == "/api_cutfold_search.php"}
text, similar = bodies["text"], bodies["similar"]
assert text["method"] == "POST"
assert text["body"] == json.dumps({"mode": "text", "v": "1.0.27", "q": "спокойный лоу-фай с пианино",
                                   "deep": 1, "file": ""}, ensure_ascii=False, separators=(",", ":")), text["body"]
assert json.loads(similar["body"]) == {"mode": "similar", "v": "1.0.27", "q": "", "deep": 0, "file": "lofi_rain.wav"}
headers = {k.lower(): v for k, v in text["headers"].items()}
assert headers["content-type"] == "application/json", headers
assert "user-agent" not in headers and "cookie" not in headers, headers
PY
kill "$vendor_pid"; wait "$vendor_pid" 2>/dev/null || true; vendor_pid=""
run <<'IN'
{"id":1,"cmd":"music_smart_search","args":{"mode":"text","q":"x"}}
IN
[[ "$(reply 1)" == \"* && "$(reply 1)" != '"[]"' ]]
echo ok

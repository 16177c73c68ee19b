#!/usr/bin/env bash
# The sound library through the program's --stdio transport: sources, the durations scan next
# to ffprobe, the library list of a plain and a split folder, metadata against its expected
# text, covers, and usage events with the use-score order.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in ffmpeg ffprobe python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export TW_VENDOR_URL=http://127.0.0.1:9  # no vendor server: the server library stays empty

lib="$tmp/Звуки"
mix="$tmp/Mix"
mkdir -p "$lib/Hits" "$mix"
tone() { ffmpeg -v error -y -f lavfi -i "sine=f=$1:r=44100:d=$2" -ac 2 "${@:4}" "$3"; }
tone 300 1.3 "$lib/a.wav" -c:a pcm_s16le
tone 400 2.1 "$lib/Hits/b.mp3" -c:a libmp3lame -b:a 128k
tone 500 1.7 "$lib/c.m4a" -c:a aac -b:a 96k
tone 600 2.6 "$lib/d.ogg" -c:a libvorbis
tone 700 0.9 "$lib/Hits/e.flac" -c:a flac
ffmpeg -v error -y -f lavfi -i "sine=f=200:r=8000:d=10" -ac 1 -c:a pcm_s16le "$mix/short.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=200:r=8000:d=40" -ac 1 -c:a pcm_s16le "$mix/long.wav"
ffmpeg -v error -y -f lavfi -i "color=red:s=8x8" -frames:v 1 "$tmp/pic.jpg"
ffmpeg -v error -y -f lavfi -i "color=red:s=8x8" -frames:v 1 "$tmp/pic.png"

python3 - "$bin" "$tmp" "$lib" "$mix" "$here/metadata_expected.json" <<'PY'
import base64, hashlib, json, math, os, subprocess, sys, time

binary, home, lib, mix, expected_meta = sys.argv[1:6]
app = os.path.join(home, "data", "com.quorbel.tarnwickcorvel")
p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, bufsize=0)
next_id = [0]

def call(cmd, **args):
    next_id[0] += 1
    p.stdin.write((json.dumps({"id": next_id[0], "cmd": cmd, "args": args}) + "\n").encode())
    while True:
        line = p.stdout.readline()
        if not line:
            sys.exit("the program ended while %s ran" % cmd)
        if not line.startswith(b'{"id"'):
            continue
        m = json.loads(line)
        if m["id"] == next_id[0]:
            return m, line

def ok(cmd, **args):
    m, _ = call(cmd, **args)
    if "ok" not in m:
        sys.exit("%s failed: %r" % (cmd, m))
    return m["ok"]

def err(cmd, **args):
    m, _ = call(cmd, **args)
    if "err" not in m:
        sys.exit("%s should fail: %r" % (cmd, m))
    return m["err"]

def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    return float(out)

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

# Sources.
check(ok("add_sfx_path", path=lib) == [lib], "add_sfx_path replies the list")
check(ok("add_sfx_path", path=lib, section="Music") == [lib], "a second add keeps one entry; Music is sfx")
check(ok("get_sfx_paths", section="music") == [], "music has no sources")
check(ok("get_sfx_volume") == 0.3, "the default volume")
ok("set_sfx_volume", volume=1.5)
check(ok("get_sfx_volume") == 1.5, "the volume as stored")
check(ok("get_import_dir").endswith("/Tarnwick_Exports/Добавленные звуки"), "the import folder")

# Durations: each within 10 ms of ffprobe's; a second scan measures nothing.
found = ok("sfx_durations")
names = ["a.wav", "Hits/b.mp3", "c.m4a", "d.ogg", "Hits/e.flac"]
check(sorted(found) == sorted(os.path.join(lib, n) for n in names), "every file measured: %r" % found)
for n in names:
    path = os.path.join(lib, n)
    check(abs(found[path] - probe(path)) <= 0.010, "%s: %r against ffprobe %r" % (n, found[path], probe(path)))
cache = os.path.join(app, "sfx_durs.json")
before = (digest(cache), os.stat(cache).st_mtime_ns)
check(ok("sfx_durations") == {}, "a second scan replies nothing")
check((digest(cache), os.stat(cache).st_mtime_ns) == before, "the cache is left untouched")

# The list: each item's fields in their order, the items in name order.
_, raw = call("get_sfx_files", aiEnabled=False, section="sfx")
items = json.loads(raw)["ok"]
check([i["name"] for i in items] == ["a", "b", "c", "d", "e"], "name order: %r" % [i["name"] for i in items])
for i in items:
    check(list(i) == ["name", "path", "ext", "score", "last_used", "rel", "sub", "added", "dur"], "fields: %r" % list(i))
    check(i["dur"] > 0 and i["added"] > 0, "duration and time: %r" % i)
b = items[1]
check(b["rel"] == "Hits/b.mp3" and b["sub"] == "Hits" and b["ext"] == "mp3", "rel, sub, ext: %r" % b)
check(b'"score":0.0,"last_used":0,' in raw, "numbers in the program's form")
_, again = call("get_sfx_files", aiEnabled=False, section="sfx")
check(again.replace(b'"id":%d' % next_id[0], b"") == raw.replace(b'"id":%d' % (next_id[0] - 1), b""),
      "the same state gives the same text")

# A split folder: the 10 s file in sfx, the 40 s file in music.
check(ok("add_split_path", path=mix) is None, "add_split_path")
check(ok("get_split_paths") == [mix], "split paths")
sfx = [i["name"] for i in ok("get_sfx_files", aiEnabled=False)]
music = ok("get_sfx_files", aiEnabled=False, section="music")
check("short" in sfx and "long" not in sfx, "sfx: %r" % sfx)
check([i["name"] for i in music] == ["long"] and abs(music[0]["dur"] - 40.0) < 0.01, "music: %r" % music)
check(ok("remove_sfx_path", path=mix) == [lib], "remove from sfx")
check(ok("get_split_paths") == [mix], "still split in music")

# Metadata: saved, the file byte-equal to the expected text, loaded back the same.
check(ok("load_sfx_metadata")["folders"][0]["name"] == "Избранное", "the seeded record")
want = open(expected_meta, encoding="utf-8").read()
data = json.loads(want)
data["folders"][0]["cover"] = ""
data["extra"] = 1
check(ok("save_sfx_metadata", data=data) is None, "save_sfx_metadata")
got = open(os.path.join(app, "sfx_data_v2.json"), encoding="utf-8").read()
check(got == want, "the metadata file:\n" + got)
check(ok("load_sfx_metadata", section="sfx") == json.loads(want), "loaded back")
check(ok("load_sfx_metadata", section="music") == {"folders": [], "tags": [], "folder_associations": {},
      "tag_associations": {}, "kind_hidden": [], "kind_overrides": {}, "disk_covers": {}, "names": {}}, "music starts empty")
bad = err("save_sfx_metadata", data={"folders": [{"name": "x", "icon": ""}]})
check(bad == "invalid args `data` for command `save_sfx_metadata`: missing field `color`", bad)

# Covers.
folder = ok("sfx_covers_dir")
check(folder == os.path.join(app, "covers") and os.path.isdir(folder), "the covers folder")
jpeg = open(os.path.join(home, "pic.jpg"), "rb").read()
name = ok("sfx_cover_save", data=base64.b64encode(jpeg).decode())
check(open(os.path.join(folder, name), "rb").read() == jpeg, "the cover byte for byte")
check(ok("sfx_cover_delete", name=name) is None and not os.path.exists(os.path.join(folder, name)), "deleted")
png = base64.b64encode(open(os.path.join(home, "pic.png"), "rb").read()).decode()
check(err("sfx_cover_save", data=png) == "Не удалось сохранить картинку", "a PNG is refused")
check(err("sfx_cover_delete", name="../config.json") == "Неверное имя", "a name outside the folder")

# Usage: the first hover makes 1.0; one 14 days later adds to the faded score.
stats = os.path.join(app, "sfx_stats.json")
check(ok("log_sfx_event", filename="Hits/b.mp3", eventType="hover", legacy="b") is None, "an event")
e = json.load(open(stats))["stats"]["Hits/b.mp3"]
check(e["score"] == 1.0 and e["type"] == "sound" and abs(e["last_used"] - time.time()) < 60, "first hover: %r" % e)
now = int(time.time())
day = 86400
db = json.load(open(stats))
db["stats"] = {"Hits/b.mp3": {"score": 1.0, "last_used": now - 14 * day, "type": "sound"},
               "a.wav": {"score": 10, "last_used": now - 14 * day},
               "c.m4a": {"score": 5, "last_used": now - 7 * day},
               "d.ogg": {"score": 20, "last_used": now - 30 * day},
               "Hits/e.flac": {"score": 1, "last_used": now}}
with open(stats, "w") as f:
    json.dump(db, f)
ok("log_sfx_event", filename="Hits/b.mp3", eventType="hover")
e = json.load(open(stats))["stats"]["Hits/b.mp3"]
check(abs(e["score"] - (math.exp(-1) + 1.0)) < 1e-4, "second hover: %r" % e)
db = json.load(open(stats))
db["stats"]["Hits/b.mp3"] = {"score": 2, "last_used": now, "type": "sound"}
with open(stats, "w") as f:
    json.dump(db, f)
order = [i["name"] for i in ok("get_sfx_files", aiEnabled=True)]
check(order[:5] == ["b", "c", "a", "e", "d"], "the use-score order: %r" % order)
ok("log_sfx_impressions", filenames=["a.wav", "none"])
check(abs(json.load(open(stats))["stats"]["a.wav"]["score"] - 9.7) < 1e-9, "an impression damps")
check(err("log_sfx_event", filename="x").endswith("missing required key eventType"), "argument check")

p.stdin.close()
p.wait(timeout=20)
print("library stdio: ok")
PY

#!/usr/bin/env bash
# Silence trims, the drop scan and the import through the program's --stdio transport, on sounds
# with silent edges and videos made by ffmpeg: one file trimmed and reused, a copy that cannot be
# written, folder runs with their progress, reverts and the status, a drop sorted, an import with
# its numbered names and the video's sound, and its undo.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in ffmpeg ffprobe python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
exec python3 - "$bin" "$here/../windows" <<'PY'
import json, os, subprocess, sys, time, wave
sys.path.insert(0, sys.argv[2])
from drive import Program, check

def ff(out, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args, out], check=True)

def tone(out, start, end, dur, rate=48000, extra=()):
    expr = f"gte(t,{start})*lt(t,{end})*0.5*sin(2*PI*1000*t)"
    ff(out, "-f", "lavfi", "-i", f"aevalsrc='{expr}|{expr}':s={rate}:d={dur}", "-c:a", "pcm_s16le", *extra)

def probe(path, entry):
    return subprocess.run(["ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", path],
                          capture_output=True, text=True).stdout.strip()

import shutil, tempfile
root = tempfile.mkdtemp(prefix="tw-trims-")
lib = f"{root}/Библиотека"
os.makedirs(f"{lib}/Hits")
os.makedirs(f"{lib}/Many")
tone(f"{lib}/tone.wav", 1, 3, 4)                 # the worked example
tone(f"{lib}/Hits/a.wav", 0.5, 1.0, 1.5)
tone(f"{lib}/Hits/w.wav", 0.4, 0.9, 1.5)
ff(f"{lib}/Hits/full.flac", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "flac")
open(f"{lib}/bad.wav", "w").write("not a sound")
for i in range(16):
    tone(f"{lib}/Many/m{i:02}.wav", 0.3, 0.6, 1.0, rate=22050)
exports = f"{root}/Экспорт"
p = Program(sys.argv[1], config={"export_path": exports})
copies = f"{exports}/Обрезанные звуки"
trims_file = f"{p.data}/sfx_trims.json"

def err(cmd, args=None):
    r = p.call(cmd, args)
    check("err" in r, f"{cmd} should fail: {r}")
    return r["err"]

def store():
    with open(trims_file) as f:
        return json.load(f)

def key(path):
    # Letter case stays: names that differ only in case are two files here.
    return path.replace("/", "\\").rstrip("\\")

def near(a, b, eps=1e-9):
    return abs(a - b) < eps

p.ok("add_sfx_path", {"path": lib})

# ---- one file ----
r = p.ok("sfx_trim_file", {"path": f"{lib}/tone.wav"})
copy = f"{copies}/Библиотека/tone.wav"
check(r["path"] == copy and near(r["lead"], 0.995) and near(r["tail"], 0.94) and near(r["dur"], 2.065), f"tone {r}")
check(list(r) == ["path", "lead", "tail", "dur"], f"the keys in order {list(r)}")
with wave.open(copy) as w:
    check((w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes()) == (2, 48000, 2, 146880 - 47760),
          f"the copy's form {w.getparams()}")
stamp = os.stat(copy).st_mtime_ns
again = p.ok("sfx_trim_file", {"path": f"{lib}/tone.wav"})
check(again == r and os.stat(copy).st_mtime_ns == stamp, "an unchanged file is answered without a new copy")
check(store()["files"] == [key(f"{lib}/tone.wav")], f"files {store()['files']}")

listed = {i["name"]: i for i in p.ok("get_sfx_files", {"aiEnabled": False, "section": None})}
check(listed["tone"]["trim"]["path"] == copy and near(listed["tone"]["trim"]["dur"], 2.065), f"the list plays the copy {listed['tone']}")

for missing in (f"{lib}/nothing.wav", f"{lib}/Hits"):
    check(err("sfx_trim_file", {"path": missing}) == "Файл не найден", f"not found: {missing}")
check(err("sfx_trim_file", {"path": f"{lib}/bad.wav"}) == "не удалось прочитать звук", "an undecodable sound")
bad = store()["items"][key(f"{lib}/bad.wav")]
check(bad["err"] is True and "write_err" not in bad and bad["dur"] == 0, f"a decode failure {bad}")

# A copy that cannot be written under any of its four names: the reply tells so, and the next
# call tries again once the names are free.
blocked = [f"{copies}/Библиотека/Hits/w{n}.wav" for n in ("", " (2)", " (3)", " (4)")]
for b in blocked:
    os.makedirs(f"{b}/inside")
why = err("sfx_trim_file", {"path": f"{lib}/Hits/w.wav"})
check(why.startswith("не удалось записать копию: "), f"the write failure's reply {why}")
e = store()["items"][key(f"{lib}/Hits/w.wav")]
check(e["err"] is True and e["write_err"] is True and "out" not in e and near(e["dur"], 1.5), f"a write failure {e}")
for b in blocked:
    shutil.rmtree(b)
r = p.ok("sfx_trim_file", {"path": f"{lib}/Hits/w.wav"})
check(r["path"] == f"{copies}/Библиотека/Hits/w.wav", f"written on the next call {r}")

# Switched back to the source, then on again from the same copy.
p.ok("sfx_trim_revert_file", {"path": f"{lib}/tone.wav"})
check(store()["files"] == [key(f"{lib}/bad.wav"), key(f"{lib}/Hits/w.wav")], f"reverted {store()['files']}")
listed = {i["name"]: i for i in p.ok("get_sfx_files", {"aiEnabled": False, "section": None})}
check("trim" not in listed["tone"], "the list plays the source again")
check(p.ok("sfx_trim_file", {"path": f"{lib}/tone.wav"}) == again and os.stat(copy).st_mtime_ns == stamp, "on again")

# ---- folders ----
def events_since(n):
    return [m["payload"] for m in p.events("sfx-trim-progress")[n:]]

seen = len(p.events("sfx-trim-progress"))
s = p.ok("sfx_trim_folder", {"folder": lib + "/"})
ev = events_since(seen)
# tone, Hits/w: current; the others trimmed now. bad.wav failed before and is unchanged.
jobs = 16 + 2
check(s["total"] == 21 and s["cut"] == 19 and s["failed"] == 1, f"summary {s}")
check(list(s) == ["total", "cut", "failed", "saved"], f"summary keys {list(s)}")
check(ev[0] == {"folder": lib, "done": 0, "total": jobs} and ev[-1] == {"folder": lib, "done": jobs, "total": jobs},
      f"progress {ev}")
check(all(a["done"] <= b["done"] for a, b in zip(ev, ev[1:])), "progress only grows")
check(store()["folders"] == [lib], f"the folder stored without its slash {store()['folders']}")

before = os.stat(trims_file)
seen = len(p.events("sfx-trim-progress"))
check(p.ok("sfx_trim_folder", {"folder": lib}) == s, "a second run gives the same summary")
check(events_since(seen) == [{"folder": lib, "done": 0, "total": 0}], "a second run sends one event")
after = os.stat(trims_file)
check((after.st_ino, after.st_mtime_ns) != (before.st_ino, before.st_mtime_ns), "a second run saves")

# A file switched off inside the trimmed folder, twice: one entry; a new folder run clears it.
for _ in range(2):
    p.ok("sfx_trim_revert_file", {"path": f"{lib}/Hits/a.wav"})
check(store()["off"] == [key(f"{lib}/Hits/a.wav")], f"off {store()['off']}")
check(p.ok("sfx_trim_status")["off"] == [key(f"{lib}/Hits/a.wav")], "the status shows it")
p.ok("sfx_trim_folder", {"folder": f"{lib}/Hits"})
check(store()["off"] == [] and store()["folders"] == [lib, f"{lib}/Hits"], f"a sub-folder adds itself {store()}")
p.ok("sfx_trim_folder", {"folder": lib})
check(store()["folders"] == [lib], f"the folder takes its sub-folder's place {store()['folders']}")

status = p.ok("sfx_trim_status")
sizes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(copies) for f in fs)
check(status["dir"] == copies and status["bytes"] == sizes and status["folders"] == [lib], f"status {status}")
check(list(status) == ["folders", "off", "dir", "bytes"], "status keys")

check(p.ok("sfx_trim_revert", {"folder": lib + "/"}) is None, "the folder reverted")
st = store()
check(st["folders"] == [] and st["files"] == [] and st["off"] == [], f"reverted lists {st}")
check(p.ok("sfx_trim_status")["bytes"] == sizes and os.path.exists(copy), "copies stay after a revert")
check(err("sfx_trim_folder", {"folder": f"{lib}/nothing"}) == "Папка не найдена", "a missing folder")
check(err("sfx_trim_folder", {"folder": "///"}) == "Папка не найдена", "only separators")

# ---- the drop scan ----
os.remove(f"{lib}/bad.wav")
drop = f"{root}/Drop"
os.makedirs(f"{drop}/Pack")
os.makedirs(f"{drop}/Empty")
tone(f"{drop}/Pack/p1.wav", 0, 1, 1)
ff(f"{drop}/Pack/long.ogg", "-f", "lavfi", "-i", "sine=f=300:r=8000:d=31", "-c:a", "libvorbis")
tone(f"{drop}/loose.wav", 0, 1, 1)
ff(f"{drop}/clip.MOV", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i",
   "sine=f=500:r=44100:d=1", "-ac", "2", "-shortest", "-c:v", "mpeg4", "-c:a", "aac")
ff(f"{drop}/mute.mp4", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "mpeg4")
open(f"{drop}/notes.txt", "w").write("text")
os.rename(f"{lib}/Hits/full.flac", f"{lib}/Hits/full.FLAC")
paths = [f"{drop}/Pack", f"{drop}/loose.wav", f"{drop}/clip.MOV", f"{drop}/notes.txt", f"{drop}/Empty",
         lib, f"{lib}/Hits/full.FLAC"]
scan = p.ok("sfx_drop_scan", {"paths": paths})
check(scan["folders"] == [{"path": f"{drop}/Pack", "name": "Pack", "n": 2, "known": False},
                          {"path": lib, "name": "Библиотека", "n": 20, "known": True}], f"folders {scan['folders']}")
check(scan["files"] == [f"{drop}/loose.wav", f"{drop}/clip.MOV"] and scan["videos"] == 1, f"files {scan}")
check(scan["known_files"] == 1 and scan["skipped"] == 2 and scan["sources"] == 1, f"counts {scan}")
check(scan["import_on"] is False and scan["import_dir"] == f"{exports}/Добавленные звуки", f"import {scan}")
# Sampled: the pack's 2, the library's first 6, the two loose files.
check(scan["long"] == 1 and scan["short"] == 9, f"long and short {scan}")
check(list(scan) == ["folders", "files", "videos", "known_files", "skipped", "sources", "import_on", "import_dir",
                     "long", "short"], "scan keys")
empty = p.ok("sfx_drop_scan", {"paths": [], "section": "music"})
check(empty["folders"] == [] and empty["files"] == [] and empty["sources"] == 0 and
      empty["import_dir"] == f"{exports}/Добавленная музыка", f"an empty drop {empty}")

# ---- the import ----
imports = f"{exports}/Добавленные звуки"
seen = len(p.events("sfx-import-progress"))
files = [f"{drop}/loose.wav", f"{drop}/clip.MOV", f"{drop}/mute.mp4", f"{drop}/gone.wav"]
r = p.ok("sfx_import_files", {"files": files})
check(r == {"dir": imports, "added": 2, "same": 0, "failed": 2,
            "new_paths": [f"{imports}/loose.wav", f"{imports}/clip.wav"],
            "paths": [f"{imports}/loose.wav", f"{imports}/clip.wav"], "source_added": True}, f"import {r}")
time.sleep(0.05)
ev = [m["payload"] for m in p.events("sfx-import-progress")[seen:]]
check(ev == [{"done": k, "total": 4} for k in range(1, 5)], f"import progress {ev}")
check(open(f"{imports}/loose.wav", "rb").read() == open(f"{drop}/loose.wav", "rb").read(), "copied as it is")
with wave.open(f"{imports}/clip.wav") as w:
    check((w.getnchannels(), w.getframerate(), w.getsampwidth()) == (2, 44100, 2) and 40000 < w.getnframes() < 48000,
          f"the video's sound {w.getparams()}")
check(sorted(os.listdir(imports)) == ["clip.wav", "loose.wav"], f"no part files left {os.listdir(imports)}")
check(p.config()["sfx_paths"] == [lib, imports], f"the import folder joined the sources {p.config()['sfx_paths']}")

# The same files again: already there. A file of the same name and size with other bytes is new.
other = f"{root}/Other"
os.makedirs(other)
data = bytearray(open(f"{drop}/loose.wav", "rb").read())
data[-1] ^= 0xFF
open(f"{other}/loose.wav", "wb").write(data)
r2 = p.ok("sfx_import_files", {"files": [f"{drop}/loose.wav", f"{drop}/clip.MOV", f"{other}/loose.wav"]})
check(r2["added"] == 1 and r2["same"] == 2 and r2["source_added"] is False, f"again {r2}")
check(r2["new_paths"] == [f"{imports}/loose (2).wav"] and
      r2["paths"] == [f"{imports}/loose.wav", f"{imports}/clip.wav", f"{imports}/loose (2).wav"], f"names {r2}")

# Into a source folder, written with a trailing slash; refused outside the sources.
r3 = p.ok("sfx_import_files", {"files": [f"{drop}/loose.wav"], "dest": f"{lib}/Hits/"})
check(r3["dir"] == f"{lib}/Hits/" and r3["new_paths"] == [f"{lib}/Hits/loose.wav"] and not r3["source_added"], f"dest {r3}")
for bad_dest in (drop, f"{lib}/../Drop"):
    check(err("sfx_import_files", {"files": [f"{drop}/loose.wav"], "dest": bad_dest}) == "Эта папка не среди источников",
          f"refused {bad_dest}")
seen = len(p.events("sfx-import-progress"))
r4 = p.ok("sfx_import_files", {"files": [], "section": "music"})
check(r4["added"] == 0 and r4["new_paths"] == [] and not r4["source_added"] and os.path.isdir(r4["dir"]), f"nothing {r4}")
check(p.config()["music_paths"] == [], "an empty import adds no source")

# The undo deletes what imports made, once; never a file no import made.
n = p.ok("sfx_import_undo", {"paths": [f"{imports}/loose.wav", f"{lib}/tone.wav", f"{imports}/clip.wav",
                                        f"{imports}/loose (2).wav"]})
check(n == 3 and os.path.exists(f"{lib}/tone.wav") and os.listdir(imports) == [], f"undo {n}")
check(p.ok("sfx_import_undo", {"paths": [f"{imports}/loose.wav"]}) == 0, "a second undo deletes nothing")
check(os.path.exists(f"{lib}/Hits/loose.wav"), "another import's file stays")
time.sleep(0.05)
check(len(p.events("sfx-import-progress")) == seen, "an empty import sends no event")

p.close()
p.cleanup()
shutil.rmtree(root, ignore_errors=True)
print("ok")
PY

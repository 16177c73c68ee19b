#!/usr/bin/env bash
# The find-sounds dialog's commands and the drag of a cut piece through --stdio, in a home of
# our own: a Music folder of 12 WAVs is found, a software project of 20 and a Desktop of 9 are
# not; progress and the stop; the kind of folders of 35 s and 2 s sounds; pages of a folder's
# files; a crop of the asked length with its fades, removed again by cancel_drag.
set -euo pipefail
bin="$1"
for tool in ffmpeg python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
home="$tmp/home"
other="$tmp/other"
mkdir -p "$home/Music" "$home/proj" "$home/Desktop" "$other/Long" "$other/Short" "$other/Many"
tone() { ffmpeg -v error -y -f lavfi -i "sine=f=$1:r=$2:d=$3" "${@:5}" "$4"; }
tone 440 8000 0.2 "$tmp/short.wav" -ac 1
for i in $(seq 1 12); do cp "$tmp/short.wav" "$home/Music/track $i.wav"; done
for i in $(seq 1 20); do cp "$tmp/short.wav" "$home/proj/p$i.wav"; done
echo '{}' >"$home/proj/package.json"
for i in $(seq 1 9); do cp "$tmp/short.wav" "$home/Desktop/d$i.WAV"; done
tone 220 8000 35 "$other/Long/long1.wav" -ac 1
cp "$other/Long/long1.wav" "$other/Long/long2.mp3.wav"
tone 330 8000 2 "$other/Short/one.wav" -ac 1
cp "$other/Short/one.wav" "$other/Short/two.wav"
for i in $(seq 1 130); do : >"$other/Many/f$i.ogg"; done
# 3 s of stereo at 48 kHz, a steady half-scale level, so fades show in the samples.
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.5|0.5:s=48000:d=3" -c:a pcm_s16le "$tmp/steady.wav"
echo "not a sound" >"$tmp/text.wav"

exec python3 - "$bin" "$tmp" <<'PY'
import json, os, queue, subprocess, sys, threading, time, wave, struct

binary, tmp = sys.argv[1:3]
home = f"{tmp}/home"
other = f"{tmp}/other"
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
           XDG_CACHE_HOME=f"{home}/.cache", TW_DRIVE_ROOTS=home, TW_DESKTOP_RECORD=f"{tmp}/desktop.json")
p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=env, text=True, encoding="utf-8")
lines = queue.Queue()
console = []
threading.Thread(target=lambda: [lines.put(l) for l in p.stdout] + [lines.put(None)], daemon=True).start()
# With --stdio the diagnostic lines of standard output come out on standard error.
threading.Thread(target=lambda: [console.append(l.rstrip("\n")) for l in p.stderr], daemon=True).start()
replies, events, next_id = {}, [], [0]

def fail(what):
    print("FAIL:", what, file=sys.stderr)
    p.kill()
    sys.exit(1)

def check(cond, what):
    if not cond:
        fail(what)

def pump(timeout):
    try:
        line = lines.get(timeout=timeout)
    except queue.Empty:
        return False
    if line is None:
        fail("the program ended")
    if not line.startswith("{"):
        return True
    m = json.loads(line)
    if "id" in m:
        replies[m["id"]] = m
    else:
        events.append(m)
    return True

def send(cmd, **args):
    next_id[0] += 1
    p.stdin.write(json.dumps({"id": next_id[0], "cmd": cmd, "args": args, "window": "main"}) + "\n")
    p.stdin.flush()
    return next_id[0]

def reply(i, timeout=30):
    end = time.time() + timeout
    while i not in replies and time.time() < end:
        pump(end - time.time())
    check(i in replies, f"no reply to call {i}")
    return replies.pop(i)

def ok(cmd, **args):
    r = reply(send(cmd, **args))
    check("ok" in r, f"{cmd} failed: {r}")
    return r["ok"]

def err(cmd, **args):
    r = reply(send(cmd, **args))
    check("err" in r, f"{cmd} should fail: {r}")
    return r["err"]

def until(cond, what, timeout=5):
    end = time.time() + timeout
    while not cond() and time.time() < end:
        pump(0.02)
    check(cond(), what)

def progress():
    return [e for e in events if e["event"] == "audio-find-progress"]

# --- The search: exactly the Music folder; the project and the 9 files on the Desktop are not
# libraries. 450 empty folders make it pass 400 folders once.
for i in range(450):
    os.makedirs(f"{home}/Documents/empty/{i}")
found = ok("audio_find")
check([f["path"] for f in found] == [f"{home}/Music"], f"found {found}")
music = found[0]
check(list(music) == ["path", "name", "parent", "count", "sample", "likely"], f"keys {list(music)}")
check(music["name"] == "Music" and music["parent"] == home and music["count"] == 12 and music["likely"] is False,
      f"the Music folder {music}")
check(os.path.dirname(music["sample"]) == f"{home}/Music", f"sample {music['sample']}")
ev = progress()
check(len(ev) == 1 and ev[0]["window"] == "main", f"progress events {ev}")
check(list(ev[0]["payload"]) == ["dirs", "files", "at"] and ev[0]["payload"]["dirs"] == 400,
      f"progress payload {ev[0]['payload']}")
check(ev[0]["payload"]["at"].startswith(home) and 0 <= ev[0]["payload"]["files"] <= 62, f"progress {ev[0]}")

# A stop while nothing runs replies null; the next search still runs in full.
check(ok("audio_find_stop") is None, "audio_find_stop when idle")
check(len(ok("audio_find")) == 1, "a search after a stop runs in full")

# A stop during a search: Downloads, walked first, is a tree of 40,000 folders; the reply comes
# with what was found before the stop (nothing: Music comes later).
for i in range(40000):
    os.makedirs(f"{home}/Downloads/{i // 200}/{i}")
events.clear()
call = send("audio_find")
until(lambda: progress(), "a progress event of the long search")
check(ok("audio_find_stop") is None, "audio_find_stop replies null")
stopped = reply(call)
check(stopped.get("ok") == [], f"the stopped search replies what it found: {stopped}")
check(len(progress()) < 100, f"the search went on after the stop: {len(progress())} events")
check(progress()[-1]["payload"]["dirs"] < 40000, "the stop came before the end")
found = ok("audio_find")
check([f["path"] for f in found] == [f"{home}/Music"], f"the full search after a stop {found}")

# --- Kinds from the lengths.
check(ok("audio_find_kind", path=f"{other}/Long") == {"kind": "music", "short": 0, "long": 2}, "35 s files are music")
check(ok("audio_find_kind", path=f"{other}/Short") == {"kind": "sfx", "short": 2, "long": 0}, "2 s files are sound effects")
check(ok("audio_find_kind", path=f"{home}/nowhere") == {"kind": "sfx", "short": 0, "long": 0}, "a missing folder")

# --- Pages.
page = ok("audio_find_files", path=f"{other}/Many", offset=0, limit=500)
check(page["total"] == 130 and len(page["items"]) == 100, f"a page holds at most 100: {page['total']}, {len(page['items'])}")
check(page["items"][0] == {"path": f"{other}/Many/f1.ogg", "name": "f1", "rel": ""}, f"item {page['items'][0]}")
check(len(ok("audio_find_files", path=f"{other}/Many", offset=120, limit=20)["items"]) == 10, "the last page")
check(err("audio_find_files", path=f"{home}/nowhere", offset=0, limit=10) == "Папка недоступна", "a missing folder")
e = err("audio_find_files", path=f"{other}/Many", offset=-1, limit=10)
check(e.startswith("invalid args `offset` for command `audio_find_files`"), f"a negative offset: {e}")

# --- The crop of a marked piece.
exports = f"{home}/Documents/Tarnwick_Exports"
def frames(path):
    with wave.open(path) as w:
        n = w.getnframes()
        data = w.readframes(n)
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), struct.unpack(f"<{n * w.getnchannels()}h", data)

check(ok("prepare_drag_sequence", path=f"{tmp}/steady.wav", cropStart=0.5, cropDuration=1.25,
         targetName="Boom_12345.mp3") is None, "prepare replies null")
crop = f"{exports}/Boom_12345.wav"
check(os.path.isfile(crop), f"no crop at {crop}: {os.listdir(exports) if os.path.isdir(exports) else 'no folder'}")
ch, width, rate, s = frames(crop)
check((ch, width, rate) == (2, 2, 48000) and len(s) == 2 * 60000, f"the crop's form {ch} {width} {rate} {len(s)}")
check(s[0] == 0 and s[1] == 0, f"the fade-in starts silent: {s[:4]}")
check(abs(s[2 * 96] - 16384) <= 2 and abs(s[-1]) < 16384 / 90, f"2 ms fades: {s[2 * 96]}, {s[-1]}")
until(lambda: any(l == f">>> READY TO DRAG (FINAL): {crop}" for l in console), "the ready line")
check(any(l == f">>> PREPARING CROP: {tmp}/steady.wav (Start: 0.5, Dur: 1.25)" for l in console), f"console {console}")
check(ok("cancel_drag") is None, "cancel_drag")
until(lambda: not os.path.exists(crop), "cancel_drag removes the crop")

# Confirmed: the drag runs with the crop, which then stays; a second crop of the same name
# takes a free name beside it.
ok("prepare_drag_sequence", path=f"{tmp}/steady.wav", cropStart=1, cropDuration=0.5, targetName="Boom_12345.mp3")
ok("confirm_drag")
until(lambda: any(e["event"] == "tw-drag-done" for e in events), "tw-drag-done")
drags = json.load(open(f"{tmp}/desktop.json"))["drags"]
check(drags[-1]["path"] == crop and drags[-1]["window"] == "main", f"the desktop dragged {drags}")
time.sleep(0.1)
check(os.path.isfile(crop), "a dragged crop stays")
ok("prepare_drag_sequence", path=f"{tmp}/steady.wav", cropStart=1, cropDuration=0.5, targetName="Boom_12345.mp3")
check(os.path.isfile(f"{exports}/Boom_12345 (2).wav") and os.path.isfile(crop), f"free name: {os.listdir(exports)}")
ok("cancel_drag")
until(lambda: not os.path.exists(f"{exports}/Boom_12345 (2).wav"), "the second crop removed")

# A start without a length is a plain drag: nothing is cut.
before = sorted(os.listdir(exports))
ok("prepare_drag_sequence", path=f"{tmp}/steady.wav", cropStart=0.5, cropDuration=None)
until(lambda: any(l == f">>> READY TO DRAG (FINAL): {tmp}/steady.wav" for l in console), "the plain drag's line")
check(sorted(os.listdir(exports)) == before, "a plain drag cuts nothing")
ok("cancel_drag")
until(lambda: os.path.exists(f"{tmp}/steady.wav"), "the source stays")

# A plain drag of a server-library sound hands over its copy under the readable (English) name.
cloud = f"{home}/.local/share/Tarnwick/Corvel/cloud/sfx"
os.makedirs(f"{cloud}/files")
with open(f"{cloud}/manifest.txt", "w", encoding="utf-8") as m:
    m.write("OK\nrain_01.wav\tRain\tДождь по крыше\t2\t\t\t\t\tRain on a roof\n")
with open(f"{tmp}/steady.wav", "rb") as src, open(f"{cloud}/files/rain_01.wav", "wb") as dst:
    dst.write(src.read())
ok("prepare_drag_sequence", path=f"{cloud}/files/rain_01.wav")
copy = f"{cloud}/files/named/Rain on a roof.wav"
until(lambda: f">>> READY TO DRAG (FINAL): {copy}" in console, "the readable copy is dragged")
check(os.path.isfile(copy), "the copy is there")
ok("cancel_drag")
time.sleep(0.1)
check(os.path.isfile(copy) and os.path.isfile(f"{cloud}/files/rain_01.wav"), "a cancelled plain drag deletes nothing")

# Several whole files in one drag, in the order given; a missing one stays behind, and with none
# there the drag ends at once.
events.clear()
ok("prepare_drag_sequence", path=f"{tmp}/steady.wav", paths=[f"{tmp}/steady.wav", f"{tmp}/gone.wav", f"{tmp}/short.wav"])
ok("confirm_drag")
until(lambda: any(e["event"] == "tw-drag-done" for e in events), "tw-drag-done of several files")
drags = json.load(open(f"{tmp}/desktop.json"))["drags"]
check(drags[-1]["paths"] == [f"{tmp}/steady.wav", f"{tmp}/short.wav"], f"the desktop dragged {drags[-1]}")
events.clear()
ok("prepare_drag_sequence", path=f"{tmp}/gone.wav", paths=[f"{tmp}/gone.wav", f"{tmp}/gone2.wav"])
until(lambda: [e for e in events if e["event"] == "tw-drag-done"], "a drag of missing files ends at once")
check([e["payload"] for e in events if e["event"] == "tw-drag-done"] == [{"dropped": False}], f"{events}")

# A missing source: no drag. A piece that cannot be cut at all: the drag ends at once.
ok("prepare_drag_sequence", path=f"{tmp}/gone.wav", cropStart=0, cropDuration=1)
until(lambda: f">>> ERROR: Source file not found: {tmp}/gone.wav" in console, "the missing-source line")
events.clear()
ok("prepare_drag_sequence", path=f"{tmp}/text.wav", cropStart=0, cropDuration=1, targetName="Piece.wav")
done = [e for e in events if e["event"] == "tw-drag-done"]
until(lambda: [e for e in events if e["event"] == "tw-drag-done"], "tw-drag-done for a piece that could not be cut")
done = [e for e in events if e["event"] == "tw-drag-done"]
check(done[0]["payload"] == {"dropped": False} and done[0]["window"] == "main", f"done {done}")
check(not os.path.exists(f"{exports}/Piece.wav"), "no crop of an uncuttable piece")
log = open(f"{home}/.local/share/com.quorbel.tarnwickcorvel/app.log", encoding="utf-8").read()
check("library: перетаскивание не началось" in log, "the log line of the drag that did not start")

p.stdin.write('{"shell":"tray","item":"quit"}\n')
p.stdin.close()
p.wait(timeout=10)
print("ok")
PY

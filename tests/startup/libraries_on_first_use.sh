#!/usr/bin/env bash
# A start maps none of the media libraries, libcurl, libcrypto and libzip: they are opened by the
# first call that needs them, and work from there (a sound's length through the media
# libraries, a request of the server library through libcurl, the ids of footage through
# libcrypto).
set -euo pipefail
bin="$1"
source "$(dirname "$0")/../support/python_home.sh"
export TW_VENDOR_URL=http://127.0.0.1:9  # nothing listens: the request fails, as a request may
# With telemetry on, the first ping goes out at start and needs libcurl from the first moment.
mkdir -p "$XDG_DATA_HOME/com.quorbel.tarnwickcorvel"
echo '{"telemetry_enabled":false}' >"$XDG_DATA_HOME/com.quorbel.tarnwickcorvel/config.json"

python3 - "$bin" "$tmp" <<'PY'
import json, os, struct, subprocess, sys, time

binary, home = sys.argv[1:3]
# One second of 8 kHz mono A-law sound, written without a tool: a form whose length only the
# media libraries read (a plain PCM file's the program reads from its header alone).
wav = f"{home}/one.wav"
frames = 8000
with open(wav, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + frames) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 6, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", frames))
    f.write(bytes([0xD5]) * frames)

p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, bufsize=0)
next_id = [0]

def call(cmd, **args):
    next_id[0] += 1
    p.stdin.write((json.dumps({"id": next_id[0], "cmd": cmd, "args": args}) + "\n").encode())
    while True:
        msg = json.loads(p.stdout.readline())
        if msg.get("id") == next_id[0]:
            return msg

def mapped(*names):
    with open(f"/proc/{p.pid}/maps") as f:
        libs = {line.split()[-1].rsplit("/", 1)[-1] for line in f if ".so" in line}
    return sorted(l for l in libs if any(l.startswith(n) for n in names))

MEDIA = ("libavformat", "libavcodec", "libavutil", "libswresample")
LATER = MEDIA + ("libcurl", "libcrypto", "libzip")
call("dev_build")
assert mapped(*LATER) == [], f"mapped at start: {mapped(*LATER)}"

reply = call("audio_probe", paths=[wav, f"{home}/missing.wav"])
assert reply.get("ok") == [1.0, None], reply
assert len(mapped(*MEDIA)) == 4, f"after a decode: {mapped(*MEDIA)}"
assert mapped("libcurl") == [], "libcurl came with the media libraries"

# The server library's manifest is asked for on the first list with the switch on.
call("set_sfx_cloud_lib", enabled=True, section="sfx")
reply = call("get_sfx_files", aiEnabled=False, section="sfx")
assert reply.get("ok") == [], reply
assert mapped("libcurl") != [], "no request was made"

# A footage source: its files' ids are hashes.
os.makedirs(f"{home}/Clips")
with open(f"{home}/Clips/a.mp4", "wb") as f:
    f.write(b"data")
call("footage_add_source", path=f"{home}/Clips")
for _ in range(600):
    items = call("footage_items").get("ok")
    if items:
        break
    time.sleep(0.05)
assert items and len(items[0]["id"]) == 16, items
assert mapped("libcrypto") != []

p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
p.stdin.close()
p.wait(timeout=30)
PY

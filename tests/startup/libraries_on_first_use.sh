#!/usr/bin/env bash
# A start maps neither the media libraries nor libcurl: they are opened by the first call that
# needs them, and work from there (a sound's length through the media libraries, a request of
# the server library through libcurl).
set -euo pipefail
bin="$1"
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 77; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export TW_VENDOR_URL=http://127.0.0.1:9  # nothing listens: the request fails, as a request may

python3 - "$bin" "$tmp" <<'PY'
import json, struct, subprocess, sys

binary, home = sys.argv[1:3]
# One second of 8 kHz mono 16-bit sound, written without a tool.
wav = f"{home}/one.wav"
frames = 8000
with open(wav, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + 2 * frames) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" + struct.pack("<I", 2 * frames))
    f.write(bytes(2 * frames))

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
call("dev_build")
assert mapped(*MEDIA, "libcurl") == [], f"mapped at start: {mapped(*MEDIA, 'libcurl')}"

reply = call("audio_probe", paths=[wav, f"{home}/missing.wav"])
assert reply.get("ok") == [1.0, None], reply
assert len(mapped(*MEDIA)) == 4, f"after a decode: {mapped(*MEDIA)}"
assert mapped("libcurl") == [], "libcurl came with the media libraries"

# The server library's manifest is asked for on the first list with the switch on.
call("set_sfx_cloud_lib", enabled=True, section="sfx")
reply = call("get_sfx_files", aiEnabled=False, section="sfx")
assert reply.get("ok") == [], reply
assert mapped("libcurl") != [], "no request was made"

p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
p.stdin.close()
p.wait(timeout=30)
PY

#!/usr/bin/env python3
"""emoji_render of 20 video stickers through the program (--stdio, the helper engine stand-in as
the renderer) against the same ffmpeg command line run directly, one sticker at a time each, in
turns; prints both times and their ratio. The program runs its renderer at a nice value of 10, so
the direct runs get the same (the ratio is then the program's own cost, not the scheduler's).

usage: python3 bench/emoji_render.py build/tarnwick-corvel [rounds]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
CFHELPER = os.path.join(os.path.dirname(BIN), "standins", "cfhelper", "cfhelper")
N = 20
SEC = 3


def ffmpeg_line(src, out):
    """The renderer's own command line for a video sticker (standins/cfhelper/emoji.cpp)."""
    return ["nice", "-n", "10", "ffmpeg", "-v", "error", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-stream_loop", "-1",
            "-c:v", "libvpx-vp9", "-i", src, "-t", str(SEC), "-c:v", "prores_ks", "-profile:v", "4444",
            "-pix_fmt", "yuva444p10le", "-vendor", "apl0", "-an", "-f", "mov", out]


def main():
    tmp = tempfile.mkdtemp(prefix="tw-emoji-bench-")
    env = fresh_env(tmp)
    data = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
    subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), data, CFHELPER],
                   check=True, stderr=subprocess.DEVNULL)
    tgs = os.path.join(data, "emoji", "tgs")
    os.makedirs(tgs)
    ids = [f"bench{i:05d}" for i in range(N)]
    # The stickers, already kept as item files: the program takes them without asking the server.
    for i, item in enumerate(ids):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        f"color=c=0x{(i * 37) % 256:02x}8040@0.5:s=256x256:r=30:d=1,format=yuva420p",
                        "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-b:v", "300k",
                        os.path.join(tgs, f"{item}.webm")], check=True)
    out = os.path.join(data, "emoji", "out")
    direct_dir = os.path.join(tmp, "direct")
    prog = Program(BIN, env)
    try:
        prog.call("emoji_state")
        best_prog = best_direct = float("inf")
        for r in range(ROUNDS):
            shutil.rmtree(out, ignore_errors=True)
            t = time.monotonic()
            for item in ids:
                res = prog.call("emoji_render", {"pack": "BenchPack", "id": item, "name": item, "size": 512,
                                                 "sec": SEC, "kind": "webm"}, timeout=120)
                assert res["cached"] is False, res
            best_prog = min(best_prog, time.monotonic() - t)
            shutil.rmtree(direct_dir, ignore_errors=True)
            os.makedirs(direct_dir)
            t = time.monotonic()
            for item in ids:
                subprocess.run(ffmpeg_line(os.path.join(tgs, f"{item}.webm"), os.path.join(direct_dir, f"{item}.mov")),
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            best_direct = min(best_direct, time.monotonic() - t)
            print(f"round {r + 1}: program {best_prog:.2f} s, ffmpeg {best_direct:.2f} s (best so far)")
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"emoji_render, {N} video stickers of {SEC} s: program {best_prog * 1000:.0f} ms, "
          f"ffmpeg directly {best_direct * 1000:.0f} ms, ratio {best_prog / best_direct:.3f}")


if __name__ == "__main__":
    main()

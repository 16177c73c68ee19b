"""Posters of chosen files: footage_thumbs over --stdio (the preparation worker and the helper engine's
preview service) against ffmpegthumbnailer on the same clips, in turns, and the ratio of their times.

    python3 bench/footage_thumbs.py build/tarnwick-corvel [--clips 100] [--rounds 3]

Both make one poster of at most 480 pixels a side per clip, one clip after another, from a frame at
about a tenth of its length, at the same below-normal priority (the program runs its service at a
nice value of 10, so the peer runs there too). The program's time runs from the call to the last footage-thumb event;
its service is started before the first round.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402


def make_clips(folder, n):
    os.makedirs(folder, exist_ok=True)
    sources = ["testsrc2", "smptehdbars", "mandelbrot", "rgbtestsrc", "cellauto"]
    base = []
    for i, src in enumerate(sources):
        out = os.path.join(folder, f"base_{i}.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{src}=size=1280x720:rate=30", "-t", "10",
                        "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", out], check=True)
        base.append(out)
    clips = []
    for i in range(n):
        p = os.path.join(folder, f"clip_{i:03}.mp4")
        shutil.copyfile(base[i % len(base)], p)
        clips.append(p)
    for b in base:
        os.remove(b)
    return clips


def peer(clips, out):
    start = time.perf_counter()
    for i, c in enumerate(clips):
        # At the priority the program gives its preview service (a nice value of 10).
        subprocess.run(["nice", "-n", "10", "ffmpegthumbnailer", "-i", c, "-o", os.path.join(out, f"{i}.jpg"), "-s", "480", "-c", "jpeg"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def ours(prog, clips, posters):
    for f in glob.glob(os.path.join(posters, "*")):
        os.remove(f)
    mark = prog.mark()
    start = time.perf_counter()
    prog.call("footage_thumbs", {"paths": clips})
    want = set(clips)
    while True:
        got = {p["path"] for p in prog.events_named("footage-thumb", since=mark) if p["poster"]}
        if want <= got:
            return time.perf_counter() - start
        bad = [p for p in prog.events_named("footage-thumb", since=mark) if p["err"]]
        if bad:
            raise SystemExit(f"a poster failed: {bad[0]}")
        prog.wait_event("footage-thumb", lambda p: p["path"] not in got, since=mark, timeout=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--clips", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    if not shutil.which("ffmpegthumbnailer"):
        raise SystemExit("ffmpegthumbnailer is missing (scripts/deps installs it)")
    home = tempfile.mkdtemp(prefix="tw-bench-thumbs-")
    try:
        env = fresh_env(home)
        root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
        engine = os.path.join(os.path.dirname(os.path.abspath(a.binary)), "standins", "cfhelper", "cfhelper")
        subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, engine], check=True,
                       stderr=subprocess.DEVNULL)
        clips = make_clips(os.path.join(home, "clips"), a.clips)
        peer_out = os.path.join(home, "peer")
        os.makedirs(peer_out)
        prog = Program(a.binary, env)
        try:
            cache = prog.call("footage_state")["cache_dir"]
            posters = os.path.join(cache, "posters")
            ours(prog, clips[:1], posters)  # the service starts
            t_ours, t_peer = [], []
            for _ in range(a.rounds):
                t_peer.append(peer(clips, peer_out))
                t_ours.append(ours(prog, clips, posters))
            prog.quit()
        finally:
            prog.kill()
        mo, mp = statistics.median(t_ours), statistics.median(t_peer)
        print(f"posters of {a.clips} clips (1280x720 H.264, 10 s), median of {a.rounds} rounds:")
        print(f"  footage_thumbs (the preview service):  {mo:.2f} s  ({mo / a.clips * 1000:.0f} ms a clip)")
        print(f"  ffmpegthumbnailer 2.2.2 (nice 10):     {mp:.2f} s  ({mp / a.clips * 1000:.0f} ms a clip)")
        print(f"  ratio ours/peer: {mo / mp:.2f}x")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The footage preparation a user waits for, through --stdio, against the tools a user would run
instead, in turns, with the ratio of their times:

- the posters of a new folder of 13 clips (8 H.264 MP4s of 1920x1080, 5 MPEG-4 MOVs of 1280x720
  that get a preview copy; 10 s each): from footage_add_source until every item carries its
  poster, the cards asking footage_prepare for their items as the page's do, against
  ffmpegthumbnailer over the same files one after another;
- a scrub sheet of one 1080p H.264 clip (footage_scrub: 50 frames of 160 px, 10 a row) against
  one ffmpeg run that makes the same sheet (fps, scale, tile, libwebp).

    python3 bench/footage_prepare.py build/tarnwick-corvel [rounds]

The peers run at the program's service priority (a nice value of 10). Each round adds a folder of
its own (new files, so nothing is in the cache yet).
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import Run, arg
from stdio_driver import Program, fresh_env

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
NICE = ["nice", "-n", "10"]


def make_bases(folder):
    os.makedirs(folder)
    bases = []
    for i, src in enumerate(["testsrc2", "smptehdbars", "mandelbrot", "rgbtestsrc", "cellauto", "life", "testsrc",
                             "yuvtestsrc"]):
        out = os.path.join(folder, f"h264_{i}.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{src}=size=1920x1080:rate=30", "-t", "10",
                        "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", out], check=True)
        bases.append(out)
    for i, src in enumerate(["testsrc2", "smptebars", "mandelbrot", "rgbtestsrc", "cellauto"]):
        out = os.path.join(folder, f"mpeg4_{i}.mov")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{src}=size=1280x720:rate=25", "-t", "10",
                        "-c:v", "mpeg4", "-q:v", "4", out], check=True)
        bases.append(out)
    return bases


def new_folder(root, bases, r):
    folder = os.path.join(root, f"Shoot {r}")
    os.makedirs(folder)
    clips = []
    for b in bases:
        p = os.path.join(folder, f"r{r}_{os.path.basename(b)}")
        shutil.copyfile(b, p)
        clips.append(p)
    return folder, clips


def folder_posters(prog, folder, clips):
    """Seconds from adding the folder until every clip's item has its poster; the scrub clip's id."""
    mark = prog.mark()
    start = time.perf_counter()
    prog.call("footage_add_source", {"path": folder})
    asked, ids = set(), {}
    seen = mark
    while True:
        with prog.cv:
            prog.cv.wait_for(lambda: len(prog.events) > seen, 120)
            fresh = prog.events[seen:]
            seen = len(prog.events)
        if not fresh:
            raise SystemExit("no footage events within 120 s")
        want = []
        for e in fresh:
            if e["event"] != "footage-items":
                continue
            for it in e["payload"]["items"]:
                if it["path"] not in clips:
                    continue
                ids[it["path"]] = it["id"]
                if it["poster"]:
                    asked.add(("poster", it["path"]))
                elif it["err"]:
                    raise SystemExit(f"a clip failed: {it['path']}: {it['err']}")
                elif ("ask", it["id"]) not in asked:
                    asked.add(("ask", it["id"]))
                    want.append(it["id"])
        if want:  # the visible cards without a poster, as the gallery asks for them
            prog.call("footage_prepare", {"ids": want, "front": True})
        if all(("poster", c) in asked for c in clips):
            return time.perf_counter() - start, ids


def thumbnailer(clips, out):
    start = time.perf_counter()
    for i, c in enumerate(clips):
        subprocess.run([*NICE, "ffmpegthumbnailer", "-i", c, "-o", os.path.join(out, f"{i}.jpg"), "-s", "480", "-c",
                        "jpeg"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def ffmpeg_sheet(clip, out):
    start = time.perf_counter()
    subprocess.run([*NICE, "ffmpeg", "-v", "error", "-nostdin", "-y", "-i", clip, "-t", "10", "-filter_complex",
                    "[0:v]fps=5,scale=160:90,setsar=1,tile=10x5[sheet]", "-map", "[sheet]", "-frames:v", "1", "-c:v",
                    "libwebp", "-quality", "70", "-compression_level", "2", out], check=True)
    return time.perf_counter() - start


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = arg(2, 3)
    if not shutil.which("ffmpegthumbnailer"):
        raise SystemExit("ffmpegthumbnailer is missing (scripts/deps installs it)")
    with Run("tw-bench-prepare-") as run:
        env = fresh_env(run.tmp)
        root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
        engine = os.path.join(os.path.dirname(binary), "standins", "cfhelper", "cfhelper")
        subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, engine], check=True,
                       stderr=subprocess.DEVNULL)
        bases = make_bases(os.path.join(run.tmp, "bases"))
        peer_out = os.path.join(run.tmp, "peer")
        os.makedirs(peer_out)
        prog = run.own(Program(binary, env))
        # The service is started before the first round, as a running program has it.
        warm, warm_clips = new_folder(os.path.join(run.tmp, "warm"), bases[:1], 0)
        folder_posters(prog, warm, warm_clips)
        ours_f, peer_f, ours_s, peer_s = [], [], [], []
        for r in range(1, rounds + 1):
            folder, clips = new_folder(os.path.join(run.tmp, "footage"), bases, r)
            peer_f.append(thumbnailer(clips, peer_out))
            t, ids = folder_posters(prog, folder, clips)
            ours_f.append(t)
            # The sheets are timed once the folder's preparation has ended.
            while prog.call("footage_state")["prep"]["total"]:
                time.sleep(0.1)
            peer_s.append(ffmpeg_sheet(clips[0], os.path.join(peer_out, "sheet.webp")))
            start = time.perf_counter()
            prog.call("footage_scrub", {"id": ids[clips[0]]}, timeout=300)
            ours_s.append(time.perf_counter() - start)
            print(f"round {r}: posters {t:.2f} s / {peer_f[-1]:.2f} s, sheet {ours_s[-1]:.2f} s / {peer_s[-1]:.2f} s",
                  flush=True)
        mf, pf = statistics.median(ours_f), statistics.median(peer_f)
        ms, ps = statistics.median(ours_s), statistics.median(peer_s)
        print(f"medians of {rounds} rounds:")
        print(f"  posters of a new folder of 13 clips: {mf:.2f} s, ffmpegthumbnailer {pf:.2f} s, ratio ours/peer {mf / pf:.2f}x")
        print(f"  scrub sheet of a 1080p clip:         {ms:.2f} s, one ffmpeg run {ps:.2f} s, ratio ours/peer {ms / ps:.2f}x")


if __name__ == "__main__":
    main()

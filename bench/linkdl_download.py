"""A 200 MiB file on loopback downloaded through linkdl_start (the downloader run, the mux
engine's look at the file and the move into the save folder, from the call to the item's "done"
event) against `curl -o` of the same link, and against the downloader alone with the job's own
command line (what the job adds to it). Medians of several runs; the ratios printed.

    python3 bench/linkdl_download.py build/tarnwick-corvel [runs]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import REPO, TOOLS, Run, arg, timed
from stdio_driver import Program, fresh_env

sys.path.insert(0, TOOLS)
import make_release  # noqa: E402

SIZE = 200 << 20


def big_file(path):
    """An H.264 file of a little over 200 MiB, made quickly: lossless frames of a noisy pattern."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=25,noise=alls=60:allf=t", "-t", "2.2", "-c:v", "libx264",
                    "-preset", "ultrafast", "-qp", "0", path], check=True)
    if os.path.getsize(path) < SIZE:
        raise SystemExit("the test file came out smaller than 200 MiB")


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = arg(2, 5)
    with Run("tw-bench-linkdl-dl-") as run:
        tmp = run.tmp
        media = os.path.join(tmp, "release", "media")
        os.makedirs(media)
        big = os.path.join(media, "big.mp4")
        big_file(big)
        link = run.tools(os.path.join(tmp, "release"))[1] + "/media/big.mp4"

        env = fresh_env(os.path.join(tmp, "home"))
        env["TW_VENDOR_URL"] = env["TW_TOOLS_URL"] = "http://127.0.0.1:9"
        root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
        ld = os.path.join(root, "linkdl")
        make_release.install_launcher(ld)
        cfhelper = os.path.join(os.path.dirname(binary), "standins", "cfhelper", "cfhelper")
        subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, cfhelper], check=True,
                       stderr=subprocess.DEVNULL)
        save = os.path.join(tmp, "save")
        app = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
        os.makedirs(app)
        with open(os.path.join(app, "linkdl.json"), "w") as f:
            json.dump({"dir": save, "upd": int(time.time()), "items": []}, f)

        peer, ours = [], []
        out = os.path.join(tmp, "curl.mp4")
        for _ in range(runs):
            timed(peer, subprocess.run, ["curl", "-s", "-o", out, link], check=True)
            os.remove(out)
        prog = run.own(Program(binary, env))
        key = prog.call("linkdl_probe", {"url": link}, timeout=120)["key"]
        for _ in range(runs):
            mark = prog.mark()
            t = time.perf_counter()
            it = prog.call("linkdl_start", {"key": key, "opts": {}})
            done = prog.wait_event("linkdl-item", lambda x: x["id"] == it["id"] and x["state"] in ("done", "error"),
                                   since=mark, timeout=300)
            ours.append(time.perf_counter() - t)
            if os.environ.get("TW_BENCH_STAGES"):
                evs = [e for e in prog.events[mark:] if e["event"] == "linkdl-item" and e["payload"]["id"] == it["id"]]
                seen = {}
                for e in evs:
                    seen.setdefault(e["payload"]["stage"] or e["payload"]["state"], e["at"] - evs[0]["at"])
                print("  stages:", {k: round(v, 3) for k, v in seen.items()})
            if done["state"] != "done" or os.path.getsize(done["path"]) < SIZE * 0.99:
                raise SystemExit(f"the download failed: {done}")
            os.remove(done["path"])
        # The downloader alone, as the job runs it, over the same description.
        alone = []
        info = os.path.join(ld, "cache", key + ".json")
        for _ in range(runs):
            into = os.path.join(tmp, "alone")
            os.makedirs(into)
            cmd = [os.path.join(ld, "ytdlp", "yt-dlp"), "--js-runtimes", "deno:" + os.path.join(ld, "deno"),
                   "--ignore-config", "--no-playlist", "--cache-dir", os.path.join(ld, "cache"), "--load-info-json",
                   info, "-f", "mp4", "-P", into, "-o", "%(format_id)s.%(ext)s", "--newline", "--progress-delta", "0.2",
                   "--progress-template", "download:TWP %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                   "%(progress.total_bytes_estimate)s %(progress.speed)s", "--no-mtime", "--fixup", "never",
                   "--retries", "10", "--fragment-retries", "10", "--concurrent-fragments", "4"]
            timed(alone, subprocess.run, cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            shutil.rmtree(into)
        p, o, a = statistics.median(peer), statistics.median(ours), statistics.median(alone)
        print(f"curl -o of {os.path.getsize(big) / 2**20:.0f} MiB on loopback:      {p * 1000:8.0f} ms (median of {runs})")
        print(f"the downloader alone, same file:     {a * 1000:8.0f} ms  ratio {a / p:.2f}x")
        print(f"linkdl_start to done, same file:     {o * 1000:8.0f} ms  ratio {o / p:.2f}x ({o / a:.2f}x the downloader alone)")
        prog.quit()


if __name__ == "__main__":
    main()

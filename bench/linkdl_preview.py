"""A 500 MiB ranged body through the preview route (the page server's /p/<token>/<key>, relayed
from the tools stand-in's media route) against curl straight from the same upstream, and the
program's resident growth while it relays. Medians of several runs; the throughput ratio and
the growth printed (aim: at least 0.8 × curl, under 32 MiB).

    python3 bench/linkdl_preview.py build/tarnwick-corvel [runs]
"""
import json
import os
import statistics
import subprocess
import sys

from benchlib import Run, arg, timed
from stdio_driver import Program, fresh_env

SIZE = 512 << 20
KEY = "0123456789abcdef"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def curl(samples, url):
    """One ranged GET of the whole body, read and dropped by curl; its seconds into samples."""
    out = timed(samples, subprocess.run, ["curl", "-s", "-r", f"0-{SIZE - 1}", "-o", "/dev/null", "-w",
                                          "%{size_download}", url], check=True, stdout=subprocess.PIPE).stdout
    if int(out) != SIZE:
        raise SystemExit(f"{url}: {int(out)} bytes instead of {SIZE}")


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = arg(2, 5)
    with Run("tw-bench-linkdl-preview-") as run:
        tmp = run.tmp
        media = os.path.join(tmp, "release", "media")
        os.makedirs(media)
        with open(os.path.join(media, "big.mp4"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(SIZE >> 20):
                f.write(block)
        upstream = run.tools(os.path.join(tmp, "release"))[1] + "/media/big.mp4"

        env = fresh_env(os.path.join(tmp, "home"))
        env["TW_VENDOR_URL"] = env["TW_TOOLS_URL"] = "http://127.0.0.1:9"
        cache = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel", "linkdl", "cache")
        os.makedirs(cache)
        info = {"original_url": "https://example.org/watch", "duration": 600, "formats": [
            {"format_id": "18", "url": upstream, "ext": "mp4", "protocol": "http", "vcodec": "avc1.64001e",
             "acodec": "mp4a.40.2", "width": 640, "height": 360}]}
        with open(os.path.join(cache, KEY + ".json"), "w") as f:
            json.dump(info, f)
        prog = run.own(Program(binary, env))
        url = prog.call("linkdl_preview", {"key": KEY}, timeout=60)["url"]

        base = rss_kib(prog.proc.pid)
        relay, direct = [], []
        curl([], url)  # warm: connections, the page cache of the file
        curl([], upstream)
        peak = base
        for _ in range(runs):
            curl(direct, upstream)
            curl(relay, url)
            peak = max(peak, rss_kib(prog.proc.pid))
        mib = SIZE / (1 << 20)
        r, d = statistics.median(relay), statistics.median(direct)
        print(f"curl from the upstream: {mib / d:.0f} MiB/s (median of {runs}, {d:.2f} s)")
        print(f"through the preview route: {mib / r:.0f} MiB/s ({r:.2f} s)")
        print(f"ratio: {d / r:.2f} × curl")
        print(f"resident growth of the program: {(peak - base) / 1024:.1f} MiB (from {base / 1024:.1f} MiB)")
        prog.quit()


if __name__ == "__main__":
    main()

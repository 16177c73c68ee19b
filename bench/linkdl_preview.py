"""A 500 MiB ranged body through the preview route (the page server's /p/<token>/<key>, relayed
from the tools stand-in's media route) against curl straight from the same upstream, and the
program's resident growth while it relays. Medians of several runs; the throughput ratio and
the growth printed (aim: at least 0.8 × curl, under 32 MiB).

    python3 bench/linkdl_preview.py build/tarnwick-corvel [runs]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(REPO, "standins", "tools")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402

SIZE = 512 << 20
KEY = "0123456789abcdef"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_curl(url):
    """Seconds for one ranged GET of the whole body, read and dropped by curl."""
    t = time.perf_counter()
    out = subprocess.run(["curl", "-s", "-r", f"0-{SIZE - 1}", "-o", "/dev/null", "-w", "%{size_download}", url],
                         check=True, stdout=subprocess.PIPE).stdout
    dt = time.perf_counter() - t
    if int(out) != SIZE:
        raise SystemExit(f"{url}: {int(out)} bytes instead of {SIZE}")
    return dt


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tmp = tempfile.mkdtemp(prefix="tw-bench-linkdl-preview-")
    server = prog = None
    try:
        media = os.path.join(tmp, "release", "media")
        os.makedirs(media)
        with open(os.path.join(media, "big.mp4"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(SIZE >> 20):
                f.write(block)
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "server.py"), "--release",
                                   os.path.join(tmp, "release"), "--port-file", port_file], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        while not os.path.exists(port_file):
            time.sleep(0.02)
        upstream = "http://127.0.0.1:" + open(port_file).read() + "/media/big.mp4"

        env = fresh_env(os.path.join(tmp, "home"))
        env["TW_VENDOR_URL"] = env["TW_TOOLS_URL"] = "http://127.0.0.1:9"
        cache = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel", "linkdl", "cache")
        os.makedirs(cache)
        info = {"original_url": "https://example.org/watch", "duration": 600, "formats": [
            {"format_id": "18", "url": upstream, "ext": "mp4", "protocol": "http", "vcodec": "avc1.64001e",
             "acodec": "mp4a.40.2", "width": 640, "height": 360}]}
        with open(os.path.join(cache, KEY + ".json"), "w") as f:
            json.dump(info, f)
        prog = Program(binary, env)
        url = prog.call("linkdl_preview", {"key": KEY}, timeout=60)["url"]

        base = rss_kib(prog.proc.pid)
        timed_curl(url)  # warm: connections, the page cache of the file
        timed_curl(upstream)
        peak = base
        relay, direct = [], []
        for _ in range(runs):
            direct.append(timed_curl(upstream))
            relay.append(timed_curl(url))
            peak = max(peak, rss_kib(prog.proc.pid))
        mib = SIZE / (1 << 20)
        r, d = statistics.median(relay), statistics.median(direct)
        print(f"curl from the upstream: {mib / d:.0f} MiB/s (median of {runs}, {d:.2f} s)")
        print(f"through the preview route: {mib / r:.0f} MiB/s ({r:.2f} s)")
        print(f"ratio: {d / r:.2f} × curl")
        print(f"resident growth of the program: {(peak - base) / 1024:.1f} MiB (from {base / 1024:.1f} MiB)")
        prog.quit()
        prog = None
    finally:
        if prog:
            prog.proc.kill()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Start-up of `tarnwick-corvel --stdio`: the time from starting the process to its first reply
(dev_build) and its resident size at that moment. Measured for first starts (each in an empty
home: the data folder and config.json are made) and for later starts (one home, made by an
earlier start). Prints the medians and the worst, and any desktop library the runs mapped.

usage: bench/start_stdio.py [path/to/tarnwick-corvel] [starts]
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
starts = int(sys.argv[2]) if len(sys.argv) > 2 else 20
DESKTOP_LIBS = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libayatana", "tarnwick-corvel-gtk")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def one_start(home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR="", TMPDIR=home)
    t0 = time.perf_counter()
    p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    p.stdin.write(b'{"id":1,"cmd":"dev_build"}\n')
    line = p.stdout.readline()
    elapsed = (time.perf_counter() - t0) * 1000
    if not line.startswith(b'{"id":1,'):
        sys.exit(f"unexpected reply: {line!r}")
    rss = resident_mb(p.pid)
    with open(f"/proc/{p.pid}/maps") as f:
        desktop = {l.split("/")[-1] for l in f.read().splitlines() if any(d in l for d in DESKTOP_LIBS)}
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    p.wait()
    return elapsed, rss, desktop


def report(what, runs):
    ms = [r[0] for r in runs]
    mb = [r[1] for r in runs]
    print(f"{what}: median {statistics.median(ms):5.1f} ms (worst {max(ms):5.1f}), "
          f"resident {statistics.median(mb):4.1f} MB (worst {max(mb):4.1f})")


root = tempfile.mkdtemp()
try:
    fresh = []
    for i in range(starts + 1):
        home = os.path.join(root, f"h{i}")
        os.mkdir(home)
        fresh.append(one_start(home))
    fresh = fresh[1:]  # the first one warms the page cache
    later = [one_start(os.path.join(root, "h0")) for _ in range(starts)]
finally:
    shutil.rmtree(root)
report(f"--stdio first start, {starts} runs", fresh)
report(f"--stdio later start, {starts} runs", later)
desktop = sorted({d for r in fresh + later for d in r[2]})
print("desktop libraries mapped: " + (", ".join(desktop) if desktop else "none"))

#!/usr/bin/env python3
"""Start-up of `tarnwick-corvel --stdio` next to a C++ hello world, in the same run: the time from
starting the process to its first reply (dev_build; the hello world answers its first line with
one of its own) and the resident size at that moment. The program is measured for first starts
(each in an empty home: the data folder and config.json are made) and for later starts (one home,
made by an earlier start); the two kinds of start alternate with the hello world's, so both sides
meet the same load. Prints the medians, the worst, the ratios, the shared objects each side maps
and any desktop or media library the program's runs mapped (there should be none).

usage: bench/start_stdio.py [path/to/tarnwick-corvel] [starts]
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
starts = int(sys.argv[2]) if len(sys.argv) > 2 else 20
LAZY_LIBS = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libayatana", "tarnwick-corvel-gtk",
             "libavformat", "libavcodec", "libavutil", "libswresample", "libcurl")

HELLO = r"""
#include <iostream>
#include <string>
int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << "{\"id\":1,\"ok\":\"hello\"}" << std::endl;
}
"""


def status(pid):
    rss, maps = 0.0, set()
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
    with open(f"/proc/{pid}/maps") as f:
        maps = {l.split()[-1] for l in f.read().splitlines() if ".so" in l.split()[-1]}
    return rss, maps


def one_start(argv, home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR="", TMPDIR=home)
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    p.stdin.write(b'{"id":1,"cmd":"dev_build"}\n')
    line = p.stdout.readline()
    elapsed = (time.perf_counter() - t0) * 1000
    if not line.startswith(b'{"id":1,'):
        sys.exit(f"unexpected reply from {argv[0]}: {line!r}")
    rss, maps = status(p.pid)
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    p.wait()
    return elapsed, rss, maps


def report(what, runs, peer=None):
    ms = [r[0] for r in runs]
    mb = [r[1] for r in runs]
    line = (f"{what}: median {statistics.median(ms):5.1f} ms (worst {max(ms):5.1f}), "
            f"resident {statistics.median(mb):4.1f} MB (worst {max(mb):4.1f}), {len(runs[0][2])} shared objects")
    if peer:
        line += (f"; ratio to the hello world: time {statistics.median(ms) / statistics.median([r[0] for r in peer]):.1f}x, "
                 f"resident {statistics.median(mb) / statistics.median([r[1] for r in peer]):.1f}x")
    print(line)


root = tempfile.mkdtemp()
try:
    hello = os.path.join(root, "hello")
    subprocess.run(["g++", "-O2", "-x", "c++", "-", "-o", hello], input=HELLO.encode(), check=True)
    os.mkdir(os.path.join(root, "hh"))
    fresh, later, peer = [], [], []
    for i in range(starts + 1):
        home = os.path.join(root, f"h{i}")
        os.mkdir(home)
        f = one_start([binary, "--stdio"], home)
        h = one_start([hello], os.path.join(root, "hh"))
        l = one_start([binary, "--stdio"], os.path.join(root, "h0"))
        if i:  # the first round warms the page cache
            fresh.append(f), peer.append(h), later.append(l)
finally:
    shutil.rmtree(root)
report(f"C++ hello world, {starts} runs", peer)
report(f"--stdio first start, {starts} runs", fresh, peer)
report(f"--stdio later start, {starts} runs", later, peer)
lazy = sorted({os.path.basename(m) for r in fresh + later for m in r[2] if any(d in m for d in LAZY_LIBS)})
print("desktop and media libraries mapped: " + (", ".join(lazy) if lazy else "none"))

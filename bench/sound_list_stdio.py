#!/usr/bin/env python3
"""The sound list (get_sfx_files) through `tarnwick-corvel --stdio`, end to end, next to its floor:
a program that writes the same reply line through a pipe for each request, read the same way, in
the same run (the rounds alternate). Over 20,000 local files (with and without the 20,000 server
rows) and 100,000: the first call, warm calls (nothing changed), calls after one file was added
(each followed by a warm call: what the change costs is their difference), and the program's
resident size after the 100,000-file list. Medians; ratios ours / floor.

The homes are the ones bench_library_sync_bench makes (it is run here to make them once).

usage: bench/sound_list_stdio.py [tarnwick-corvel] [bench_library_sync_bench] [rounds] [counts, e.g. 100000]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import REPO, Run, proc_status as status, wait_port

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
maker = sys.argv[2] if len(sys.argv) > 2 else "build/bench/bench_library_sync_bench"
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
counts = [int(c) for c in sys.argv[4].split(",")] if len(sys.argv) > 4 else [20000, 100000]

FLOOR = r"""
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
int main(int, char** argv) {
  std::ifstream f(argv[1], std::ios::binary);
  const std::string reply((std::istreambuf_iterator<char>(f)), {});
  std::string line;
  while (std::getline(std::cin, line)) {
    for (std::size_t at = 0; at < reply.size();) {
      ssize_t n = ::write(1, reply.data() + at, reply.size() - at);
      if (n <= 0) return 1;
      at += static_cast<std::size_t>(n);
    }
  }
}
"""


def home_of(files):
    name = "tw-library-sync-bench" if files == 20000 else f"tw-library-sync-bench-{files}"
    return os.path.join(tempfile.gettempdir(), name)


def make_home(files):
    env = dict(os.environ, TW_BENCH_FILES=str(files))
    subprocess.run([maker, "--benchmark_filter=BM_kept_warm/0", "--benchmark_min_time=0.001"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return home_of(files)


class Peer:
    """A --stdio peer: one request line in, one reply line out, timed from the write to the end of
    the reply."""

    def __init__(self, argv, env, echo=False):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=env, bufsize=1 << 20)
        self.next = 1
        self.echo = echo  # answers every request with the same line

    def call(self, cmd, args=None):
        i = self.next
        self.next += 1
        t0 = time.perf_counter()
        self.p.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args or {}}) + "\n").encode())
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                sys.exit(f"{cmd}: the peer ended")
            if self.echo or line.startswith(b'{"id":%d,' % i):
                return (time.perf_counter() - t0) * 1000, line

    def stop(self):
        try:
            self.p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
            self.p.stdin.close()
            self.p.wait(timeout=30)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.p.kill()


LIST = {"aiEnabled": False, "section": "sfx"}


def measure(run, floor_bin, env, files, rows):
    prog = run.own(Peer([binary, "--stdio"], env))
    prog.call("set_sfx_cloud_lib", {"enabled": rows, "section": "sfx"})
    first_ms, reply = prog.call("get_sfx_files", LIST)
    if b'"ok":[' not in reply[:40]:
        sys.exit(f"the list failed: {reply[:200]!r}")
    reply_file = os.path.join(run.tmp, "reply.json")
    with open(reply_file, "wb") as f:
        f.write(reply)
    floor = run.own(Peer([floor_bin, reply_file], env, echo=True))
    warm, pipe = [], []
    for _ in range(rounds):
        warm.append(prog.call("get_sfx_files", LIST)[0])
        pipe.append(floor.call("get")[0])
    added, beside = [], []  # (each added call next to a warm one: the change's cost is their difference)
    folder = os.path.join(home_of(files), "Sounds", "Pack 7", "Kind 3")
    made = []
    for k in range(rounds):
        path = os.path.join(folder, f"Added {k}.wav")
        with open(path, "wb") as f:
            f.write(b"RIFF")
        made.append(path)
        added.append(prog.call("get_sfx_files", LIST)[0])
        beside.append(prog.call("get_sfx_files", LIST)[0])
    for path in made:
        os.remove(path)
    prog.call("get_sfx_files", LIST)
    rss, hwm = status(prog.p.pid, "VmRSS"), status(prog.p.pid, "VmHWM")
    run.end(floor)
    prog.stop()
    run.procs.remove(prog)
    what = f"{files:,} files" + (", with the 20,000 server rows" if rows else "")
    w, p, a = statistics.median(warm), statistics.median(pipe), statistics.median(added)
    b = statistics.median(beside)
    print(f"{what}: reply {len(reply) / 1e6:.1f} MB; first call {first_ms:7.1f} ms")
    print(f"  warm          {w:7.2f} ms   the same bytes through a pipe {p:7.2f} ms   ratio {w / p:.2f}")
    print(f"  one file added {a:6.2f} ms   its cost over the warm call after it {a - b:6.2f} ms")
    print(f"  resident after the calls {rss:6.1f} MB (peak {hwm:6.1f} MB)")


with Run("tw-bench-list-") as run:
    floor_bin = os.path.join(run.tmp, "floor")
    subprocess.run(["g++", "-O2", "-x", "c++", "-", "-o", floor_bin], input=FLOOR.encode(), check=True)
    for files, cases in ((20000, (False, True)), (100000, (False,))):
        if files not in counts:
            continue
        home = make_home(files)
        vendor = run.own(subprocess.Popen(
            [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--library",
             os.path.join(home, "vendor"), "--port-file", os.path.join(run.tmp, f"port{files}")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        url = "http://127.0.0.1:" + wait_port(os.path.join(run.tmp, f"port{files}"), vendor, "the vendor stand-in")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   TW_VENDOR_URL=url)
        for rows in cases:
            measure(run, floor_bin, env, files, rows)
        run.end(vendor)

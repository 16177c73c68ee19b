#!/usr/bin/env python3
"""Wake-ups of a resting `tarnwick-corvel --stdio` (default settings, telemetry on, the vendor
stand-in answering its pings), next to a C++ program that waits on its standard input, in the
same run: the context switches of every thread (voluntary and not, from /proc/<pid>/task/*/status)
over a quiet stretch that begins once the start-up work has settled. Prints wake-ups a second for
both sides and the threads of ours that woke.

usage: bench/rest_wakeups.py [path/to/tarnwick-corvel] [seconds]
"""
import os
import subprocess
import sys
import time

from benchlib import REPO, Run, wait_port

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20

WAITER = r"""
#include <iostream>
#include <string>
int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << "{\"id\":1,\"ok\":null}" << std::endl;
}
"""


def switches(pid):
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                fields = dict(l.split(":\t", 1) for l in f.read().splitlines() if ":\t" in l)
            with open(f"/proc/{pid}/task/{t}/comm") as f:
                name = f.read().strip()
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        out[t] = (name, int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"]))
    return out


def start(argv, env):
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, bufsize=0)
    p.stdin.write(b'{"id":1,"cmd":"dev_build"}\n')
    if not p.stdout.readline().startswith(b'{"id":1,'):
        sys.exit(f"no reply from {argv[0]}")
    return p


with Run("tw-bench-rest-") as run:
    home = run.tmp
    vendor = run.own(subprocess.Popen(
        [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--port-file", f"{home}/port"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    url = "http://127.0.0.1:" + wait_port(f"{home}/port", vendor, "the vendor stand-in")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/share", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", TW_VENDOR_URL=url)
    waiter = os.path.join(home, "waiter")
    subprocess.run(["g++", "-O2", "-x", "c++", "-", "-o", waiter], input=WAITER.encode(), check=True)
    ours = run.own(start([binary, "--stdio"], env))
    peer = run.own(start([waiter], env))
    # The start's own work (the first ping, the editor integration, idle task threads) settles.
    time.sleep(12)
    a, pa = switches(ours.pid), switches(peer.pid)
    time.sleep(seconds)
    b, pb = switches(ours.pid), switches(peer.pid)
    woke = {t: (b[t][0], b[t][1] - a.get(t, (None, 0))[1]) for t in b}
    ours_rate = sum(n for _, n in woke.values()) / seconds
    peer_rate = sum(pb[t][1] - pa.get(t, (None, 0))[1] for t in pb) / seconds
    print(f"at rest for {seconds:.0f} s (the first ping has gone out; the next is due after 60 s)")
    print(f"a program waiting on its input: {peer_rate:5.2f} wake-ups a second")
    print(f"tarnwick-corvel --stdio:        {ours_rate:5.2f} wake-ups a second, {len(b)} threads")
    for t, (name, n) in sorted(woke.items(), key=lambda kv: -kv[1][1]):
        if n:
            print(f"  thread {t} ({name}): {n} in {seconds:.0f} s")

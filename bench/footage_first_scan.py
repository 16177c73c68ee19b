"""The first scan of a new footage source of 100,000 clips in 3,000 folders, end to end through
--stdio: from `footage_add_source` until the page has every item ("footage-items" events) and the
state says the scan ended, next to `find` listing the same tree's clips right after (the best of
three); the ratio printed (ours / find). The events are counted from their text, so the reading
side costs little next to the program's writing.

    python3 bench/footage_first_scan.py build/tarnwick-corvel [runs]
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time

from benchlib import Run, arg
from stdio_driver import fresh_env

FOLDERS, FILES = 3000, 100_000


def make_tree(lib):
    for f in range(FOLDERS):
        os.makedirs(os.path.join(lib, f"set{f // 100:02}", f"clips{f:04}"))
    for i in range(FILES):
        f = i % FOLDERS
        with open(os.path.join(lib, f"set{f // 100:02}", f"clips{f:04}", f"clip{i:06}.mp4"), "wb") as out:
            out.write(b"x")


class Reader:
    """The program's lines as bytes: replies by id, the items of footage-items counted, footage-state kept."""

    def __init__(self, proc):
        self.proc, self.cv = proc, threading.Condition()
        self.items = self.events = 0
        self.states, self.replies = [], {}
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        for line in self.proc.stdout:
            head = line[:40]
            with self.cv:
                if head.startswith(b'{"event":"footage-items"'):
                    self.events += 1
                    self.items += line.count(b'{"id":"')
                elif head.startswith(b'{"event":"footage-state"'):
                    self.states.append(json.loads(line)["payload"])
                elif head.startswith(b'{"id":'):
                    msg = json.loads(line)
                    self.replies[msg["id"]] = msg
                self.cv.notify_all()

    def wait(self, pred, timeout=300):
        with self.cv:
            if not self.cv.wait_for(pred, timeout):
                raise SystemExit("the scan did not end in time")


def main(binary, runs):
    with Run("tw-bench-footage-first-") as run:
        lib = os.path.join(run.tmp, "lib")
        make_tree(lib)
        ours, peer, events = [], [], []
        for r in range(runs):
            env = fresh_env(os.path.join(run.tmp, f"home{r}"))
            proc = run.own(subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, env=env))
            rd = Reader(proc)
            proc.stdin.write(b'{"id":1,"cmd":"footage_state","args":{}}\n')
            proc.stdin.flush()
            rd.wait(lambda: 1 in rd.replies)  # the library started, its threads running
            t = time.perf_counter()
            proc.stdin.write((json.dumps({"id": 2, "cmd": "footage_add_source", "args": {"path": lib}}) + "\n").encode())
            proc.stdin.flush()
            rd.wait(lambda: rd.items >= FILES and rd.states and not rd.states[-1]["scanning"]
                    and rd.states[-1]["total"] >= FILES)
            ours.append(time.perf_counter() - t)
            events.append(rd.events)
            run.end(proc)
            best = 1e9
            for _ in range(3):
                t = time.perf_counter()
                subprocess.run(["find", lib, "-type", "f", "-name", "*.mp4"], check=True, stdout=subprocess.DEVNULL)
                best = min(best, time.perf_counter() - t)
            peer.append(best)
        a, b = statistics.median(ours), statistics.median(peer)
        print(f"first scan of {FILES:,} clips to the last item and state: ours {a:.3f} s "
              f"({statistics.median(events):.0f} footage-items events)   find {b:.3f} s   "
              f"ratio {a / b:.1f}x over {runs} runs")


if __name__ == "__main__":
    main(sys.argv[1], arg(2, 3))

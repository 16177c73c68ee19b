#!/usr/bin/env python3
"""Quick asynchronous calls (modules_state, footage_state) over --stdio while 4, 8 and all 13
commands of HANGING_CALLS hang on a vendor that does not answer, 16 calls each, next to the same
calls on the same program before the hanging ones were sent. Each round starts a program for
each count, times each quick call 5 times at rest, sends the hanging calls and, once as many as
the pool runs of queued tasks have reached the vendor, times each quick call 5 times more.
Prints the medians and the worst of each, the ratio, and whether the worst is inside 100 ms.

usage: bench/quick_call_beside_slow.py [path/to/tarnwick-corvel] [rounds]
"""
import os
import statistics
import sys
import time

from benchlib import Run, arg, timed
from stdio_driver import Program, fresh_env
from vendor_standin import HANGING_CALLS, VendorStandin

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
rounds = arg(2, 3)
COUNTS, EACH, CALLS, QUEUED_THREADS, BAR = (4, 8, len(HANGING_CALLS)), 16, 5, 64, 0.1
QUICK = ("modules_state", "footage_state")

rest = {q: [] for q in QUICK}
beside = {(n, q): [] for n in COUNTS for q in QUICK}
with Run("tw-bench-lanes-") as run:
    vendor = run.own(VendorStandin(run.tmp))
    vendor.scenario({"delay_ms": 600000})
    for r in range(rounds):
        for n in COUNTS:
            calls = HANGING_CALLS[:n]
            paths = {path for _, _, path in calls}
            home = os.path.join(run.tmp, f"home{r}-{n}")
            os.makedirs(home)
            p = run.own(Program(binary, dict(fresh_env(home), TW_VENDOR_URL=vendor.url)))
            p.call("dev_build")
            for _ in range(CALLS):
                for q in QUICK:
                    timed(rest[q], p.call, q)
            seen = len(vendor.requests_of(paths))
            i = 100000
            for _ in range(EACH):
                for cmd, args, _ in calls:
                    p.send({"id": i, "cmd": cmd, "args": args})
                    i += 1
            end = time.monotonic() + 60
            while len(vendor.requests_of(paths)) < seen + min(QUEUED_THREADS, EACH * n):
                if time.monotonic() > end:
                    sys.exit("the hanging calls did not reach the vendor")
                time.sleep(0.02)
            for _ in range(CALLS):
                for q in QUICK:
                    timed(beside[n, q], p.call, q, timeout=300)
            run.end(p)

ms = lambda xs: (statistics.median(xs) * 1000, max(xs) * 1000)
print(f"over --stdio, {rounds} rounds of {CALLS} calls; hanging: {EACH} calls of each command")
for q in QUICK:
    rm, rw = ms(rest[q])
    print(f"{q}")
    print(f"  at rest:                       median {rm:8.2f} ms, worst {rw:8.2f} ms")
    for n in COUNTS:
        bm, bw = ms(beside[n, q])
        print(f"  beside {n:2} commands hanging:     median {bm:8.2f} ms, worst {bw:8.2f} ms   ratio {bm / rm:5.2f}"
              f"   worst {'inside' if bw <= BAR * 1000 else 'past'} {BAR * 1000:.0f} ms")

#!/usr/bin/env python3
"""A quick asynchronous call (modules_state) over --stdio while 200 update checks wait on a vendor
that does not answer, next to the same call on the same program before the checks were sent.
Each round starts a program, times the call 5 times at rest, sends the 200 checks and, once they
reach the vendor, times it 5 times more. Prints the medians and the worst of each, and the ratio.

usage: bench/quick_call_beside_slow.py [path/to/tarnwick-corvel] [rounds]
"""
import os
import statistics
import sys
import time

from benchlib import Run, arg, timed
from stdio_driver import Program, fresh_env
from vendor_standin import VendorStandin

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
rounds = arg(2, 3)
SLOW, CALLS = 200, 5

rest, beside = [], []
with Run("tw-bench-lanes-") as run:
    vendor = run.own(VendorStandin(run.tmp))
    vendor.scenario({"routes": {"/updates/corvel_linux.json": {"delay_ms": 600000}}})
    for r in range(rounds):
        home = os.path.join(run.tmp, f"home{r}")
        os.makedirs(home)
        p = run.own(Program(binary, dict(fresh_env(home), TW_VENDOR_URL=vendor.url)))
        p.call("dev_build")
        for _ in range(CALLS):
            timed(rest, p.call, "modules_state")
        seen = len(vendor.requests("/updates/corvel_linux.json"))
        for i in range(SLOW):
            p.send({"id": 100000 + i, "cmd": "upd_check", "args": {}})
        end = time.monotonic() + 60
        while len(vendor.requests("/updates/corvel_linux.json")) < seen + 4:
            if time.monotonic() > end:
                sys.exit("the update checks did not reach the vendor")
            time.sleep(0.02)
        for _ in range(CALLS):
            timed(beside, p.call, "modules_state", timeout=300)
        run.end(p)

ms = lambda xs: (statistics.median(xs) * 1000, max(xs) * 1000)
(rm, rw), (bm, bw) = ms(rest), ms(beside)
print(f"modules_state over --stdio, {rounds} rounds of {CALLS} calls")
print(f"  at rest:                         median {rm:8.2f} ms, worst {rw:8.2f} ms")
print(f"  beside {SLOW} hanging update checks: median {bm:8.2f} ms, worst {bw:8.2f} ms   ratio {bm / rm:.2f}")

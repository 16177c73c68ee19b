#!/usr/bin/env bash
# Two hundred update checks wait on a vendor that does not answer; a quick asynchronous call of
# another command made after them is answered while every one of them still waits (the pool's
# one queue made it wait for three rounds of their time-out).
set -euo pipefail
bin="$1"
source "$(dirname "$0")/../support/python_home.sh"

python3 - "$bin" "$tmp" "$(dirname "$0")/../support" <<'PY'
import sys, time

binary, home, support = sys.argv[1:4]
sys.path.insert(0, support)
from stdio_driver import Program, fresh_env
from vendor_standin import VendorStandin

SLOW = 200
vendor = VendorStandin(home)
p = None
try:
    # The manifest is answered only after the check's own time-out.
    vendor.scenario({"routes": {"/updates/corvel_linux.json": {"delay_ms": 600000}}})
    env = dict(fresh_env(home), TW_VENDOR_URL=vendor.url)
    p = Program(binary, env)
    assert p.call("dev_build") is False
    for i in range(SLOW):
        p.send({"id": 1000 + i, "cmd": "upd_check", "args": {}})
    # The checks have reached the vendor (as many as their command may run at once).
    end = time.monotonic() + 60
    while len(vendor.requests("/updates/corvel_linux.json")) < 4:
        assert time.monotonic() < end, "the update checks did not start"
        time.sleep(0.05)
    state = p.call("modules_state", timeout=120)
    assert isinstance(state, (dict, list)), state
    with p.cv:
        early = sorted(i for i in p.replies if 1000 <= i < 1000 + SLOW)
    assert not early, f"modules_state was answered only after {len(early)} update checks"
    p.send({"shell": "tray", "item": "quit"})
    p.proc.stdin.close()
    assert p.proc.wait(timeout=60) == 0
finally:
    if p and p.proc.poll() is None:
        p.proc.kill()
    vendor.stop()
PY

"""Quick asynchronous calls beside calls of other commands that hang on a vendor that does not
answer. Two hundred update checks: a call of another command made after them is answered while
every one of them still waits (the pool's one queue made it wait for three rounds of their
time-out). Then 4, 8 and all 13 commands of HANGING_CALLS, 16 calls each, more than the pool's
threads for queued tasks: modules_state and footage_state are each answered at once, well inside
the hanging calls' own time-out (10 s and more), where they waited for threads those calls held.

    python3 tests/commands/quick_call_scenario.py <program>
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from vendor_standin import HANGING_CALLS, VendorStandin  # noqa: E402

SLOW = 200
EACH = 16
# As many of the hanging calls as the pool runs of queued tasks reach the vendor before the quick
# calls are made, so that every thread they may take is taken.
QUEUED_THREADS = 64
# A quick call waits for nothing: this only catches one that waits for a thread a hanging call
# holds, which ends with that call's time-out (10 s and more after it started).
QUICK_BOUND = 5


def wait_for_vendor(vendor, paths, count):
    end = time.monotonic() + 60
    while len(vendor.requests_of(paths)) < count:
        assert time.monotonic() < end, f"{count} calls did not reach the vendor"
        time.sleep(0.05)


def update_checks(binary, home, vendor):
    # The manifest is answered only after the check's own time-out.
    vendor.scenario({"routes": {"/updates/corvel_linux.json": {"delay_ms": 600000}}})
    p = Program(binary, dict(fresh_env(home), TW_VENDOR_URL=vendor.url))
    try:
        assert p.call("dev_build") is False
        for i in range(SLOW):
            p.send({"id": 1000 + i, "cmd": "upd_check", "args": {}})
        # The checks have reached the vendor (as many as their command may run at once).
        wait_for_vendor(vendor, {"/updates/corvel_linux.json"}, 4)
        state = p.call("modules_state", timeout=120)
        assert isinstance(state, (dict, list)), state
        with p.cv:
            early = sorted(i for i in p.replies if 1000 <= i < 1000 + SLOW)
        assert not early, f"modules_state was answered only after {len(early)} update checks"
        assert p.quit(timeout=60) == 0
    finally:
        p.kill()


def commands_hanging(binary, home, vendor, n):
    vendor.scenario({"delay_ms": 600000})
    calls = HANGING_CALLS[:n]
    paths = {path for _, _, path in calls}
    before = len(vendor.requests_of(paths))
    p = Program(binary, dict(fresh_env(home), TW_VENDOR_URL=vendor.url))
    try:
        assert p.call("dev_build") is False
        next_id = 10000
        for _ in range(EACH):
            for cmd, args, _ in calls:
                p.send({"id": next_id, "cmd": cmd, "args": args})
                next_id += 1
        wait_for_vendor(vendor, paths, before + min(QUEUED_THREADS, EACH * n))
        for quick in ("modules_state", "footage_state"):
            asked = time.monotonic()
            state = p.call(quick, timeout=QUICK_BOUND)
            assert isinstance(state, dict), state
            print(f"{n} commands hanging: {quick} in {(time.monotonic() - asked) * 1000:.1f} ms")
        with p.cv:
            answered = sorted(i for i in p.replies if i >= 10000)
        assert not answered, f"hanging calls answered: {answered}"
    finally:
        p.kill()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        vendor = VendorStandin(tmp)
        try:
            update_checks(sys.argv[1], os.path.join(tmp, "checks"), vendor)
            for n in (4, 8, len(HANGING_CALLS)):
                commands_hanging(sys.argv[1], os.path.join(tmp, f"hanging{n}"), vendor, n)
        finally:
            vendor.stop()


if __name__ == "__main__":
    main()

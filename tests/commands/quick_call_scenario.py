"""Two hundred update checks wait on a vendor that does not answer; a quick asynchronous call of
another command made after them is answered while every one of them still waits (the pool's one
queue made it wait for three rounds of their time-out).

    python3 tests/commands/quick_call_scenario.py <program>
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from vendor_standin import VendorStandin  # noqa: E402

SLOW = 200


def main():
    with tempfile.TemporaryDirectory() as home:
        vendor = VendorStandin(home)
        p = None
        try:
            # The manifest is answered only after the check's own time-out.
            vendor.scenario({"routes": {"/updates/corvel_linux.json": {"delay_ms": 600000}}})
            p = Program(sys.argv[1], dict(fresh_env(home), TW_VENDOR_URL=vendor.url))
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
            assert p.quit(timeout=60) == 0
        finally:
            if p:
                p.kill()
            vendor.stop()


if __name__ == "__main__":
    main()

"""Checks for the --stdio scenarios: a counted assertion, a bounded wait on a condition, and the
error text of a call that must fail.

    from checks import check, failure, wait_until
    check(v == 1, "one")
    path = wait_until(lambda: find(), "the file")   # the condition's value, once truthy
    err = failure(p, "cmd", {"a": 1})              # the call's error text; raises if it answered
    checks.passed                                   # how many checks held
"""
import time

from stdio_driver import CallFailed

passed = 0


def check(cond, what):
    global passed
    if not cond:
        raise AssertionError(what)
    passed += 1


def wait_until(pred, what, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError(f"not within {timeout} s: {what}")


def failure(p, cmd, args=None, timeout=120):
    try:
        v = p.call(cmd, args or {}, timeout=timeout)
    except CallFailed as e:
        return str(e)
    raise AssertionError(f"{cmd} {args} answered {v!r}")

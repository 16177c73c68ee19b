#!/usr/bin/env bash
# With the default settings (usage statistics on), the first answer of a start goes out before
# the HTTP library is loaded, and the first ping still reaches the vendor afterwards. The
# loader's own trace (LD_DEBUG=files) shares one pipe with the replies, so the order in which
# the two arrive is the order in which they happened.
set -euo pipefail
bin="$1"
source "$(dirname "$0")/../support/python_home.sh"

python3 - "$bin" "$tmp" "$(dirname "$0")/../support" <<'PY'
import os, subprocess, sys, threading, time

binary, home, support = sys.argv[1:4]
sys.path.insert(0, support)
from vendor_standin import VendorStandin

vendor = VendorStandin(home)
try:
    env = dict(os.environ, TW_VENDOR_URL=vendor.url, LD_DEBUG="files")
    p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env, bufsize=0)
    lines, cv = [], threading.Condition()

    def read():
        for raw in p.stdout:
            with cv:
                lines.append(raw.decode("utf-8", "replace"))
                cv.notify_all()

    threading.Thread(target=read, daemon=True).start()

    def wait_line(pred, what, timeout=60):
        with cv:
            if not cv.wait_for(lambda: any(pred(l) for l in lines), timeout):
                raise AssertionError(f"no {what} within {timeout} s")
            return next(i for i, l in enumerate(lines) if pred(l))

    p.stdin.write(b'{"id":1,"cmd":"dev_build"}\n')
    answer = wait_line(lambda l: l.startswith('{"id":1,'), "answer")
    curl = lambda l: "file=libcurl" in l
    with cv:
        early = [l.strip() for l in lines[:answer] if curl(l)]
    assert not early, f"the HTTP library was loaded before the first answer: {early}"

    end = time.monotonic() + 60
    while not vendor.requests("/api_corvel_ping.php"):
        assert time.monotonic() < end, "no ping reached the vendor"
        time.sleep(0.05)
    assert wait_line(curl, "load of the HTTP library") > answer
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    p.wait(timeout=30)
finally:
    vendor.stop()
PY

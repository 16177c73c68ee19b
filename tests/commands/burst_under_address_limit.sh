#!/usr/bin/env bash
# Ten thousand calls sent at once, under a limit of 4 GB of address space: every one is
# answered, and the program goes on to quit normally (a pool that grew a thread for each waiting
# call, each with its stack and its part of the allocator, ran out of address space and
# aborted).
set -euo pipefail
bin="$1"
source "$(dirname "$0")/../support/python_home.sh"
export TW_VENDOR_URL=http://127.0.0.1:9  # nothing listens

python3 - "$bin" "$tmp" <<'PY'
import json, resource, subprocess, sys, threading

binary, home = sys.argv[1:3]
CALLS = 10_000


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


with open(f"{home}/err.txt", "wb") as err:
    p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                         preexec_fn=limit)
    burst = b"".join(json.dumps({"id": i, "cmd": "get_sfx_files", "args": {"aiEnabled": False, "section": "sfx"}})
                     .encode() + b"\n" for i in range(CALLS))
    writer = threading.Thread(target=lambda: (p.stdin.write(burst), p.stdin.flush()), daemon=True)
    writer.start()
    answered = set()
    for raw in p.stdout:
        msg = json.loads(raw)
        if "id" in msg:
            assert msg.get("ok") == [], msg
            answered.add(msg["id"])
            if len(answered) == CALLS:
                break
    assert len(answered) == CALLS, f"{len(answered)} of {CALLS} calls answered; the program ended with {p.poll()}"
    writer.join()
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    assert p.wait(timeout=60) == 0, f"the program ended with {p.returncode}"
PY

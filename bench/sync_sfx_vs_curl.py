"""sync_sfx_cloud with 100,000 statistics entries (reading sfx_stats.json, posting the form to
/api_sync_sfx.php, applying the answer's weights to the file) against curl posting the same form
body to the same route of the same vendor stand-in on loopback, in turns; the median of each and
their ratio printed. The body curl sends is the one the program sent, taken from the stand-in's
log in a first run; the timed runs go to a stand-in without a log.

    python3 bench/sync_sfx_vs_curl.py build/tarnwick-corvel [rounds] [entries]
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys

from benchlib import REPO, Run, arg, timed, wait_port
from stdio_driver import Program, fresh_env

EMAIL = "demo@tarnwick.test"
ROUTE = "/api_sync_sfx.php"


def serve(tmp, log=None):
    port = os.path.join(tmp, "port")
    if os.path.exists(port):
        os.remove(port)
    args = [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--port-file", port]
    if log:
        args += ["--log", log]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, "http://127.0.0.1:" + wait_port(port, proc, "the vendor stand-in")


def main(binary, rounds, entries):
    with Run("tw-sync-sfx-bench-") as run:
        tmp = run.tmp
        env = fresh_env(os.path.join(tmp, "home"))
        data = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"license_token": "tok-bench", "user_email": EMAIL, "telemetry_enabled": False}, f)
        rnd = random.Random(7)
        stats = {f"Library/Whooshes/whoosh_{i:06d}.wav": {
            "score": round(rnd.uniform(0, 40), 3), "last_used": 1735000000 + i,
            "type": "effect" if i % 5 == 0 else "sound"} for i in range(entries)}
        with open(os.path.join(data, "sfx_stats.json"), "w") as f:
            json.dump({"stats": stats}, f)

        # The body as the program sends it.
        log = os.path.join(tmp, "requests.log")
        server, url = serve(tmp, log)
        run.own(server)
        env["TW_VENDOR_URL"] = url
        prog = run.own(Program(binary, env))
        assert prog.call("sync_sfx_cloud", {"email": EMAIL}) == "Synced"
        run.end(prog)
        run.end(server)
        with open(log, encoding="utf-8") as f:
            bodies = [json.loads(line)["body"] for line in f if f'"{ROUTE}"' in line]
        body = os.path.join(tmp, "body.txt")
        with open(body, "w", encoding="utf-8") as f:
            f.write(bodies[-1])
        size = os.path.getsize(body)

        server, url = serve(tmp)
        run.own(server)
        env["TW_VENDOR_URL"] = url
        prog = run.own(Program(binary, env))
        curl = [shutil.which("curl"), "-s", "-o", "/dev/null", "--fail", "-H",
                "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + body, url + ROUTE]
        ours, peer = [], []
        for _ in range(rounds):
            r = timed(ours, prog.call, "sync_sfx_cloud", {"email": EMAIL})
            assert r == "Synced", r
            timed(peer, subprocess.run, curl, check=True)
        a, b = statistics.median(ours), statistics.median(peer)
        print(f"{entries:,} statistics entries, a form body of {size / 1e6:.1f} MB to the vendor stand-in, "
              f"median of {rounds} rounds")
        print(f"curl posting the same body  {b * 1000:8.1f} ms")
        print(f"sync_sfx_cloud              {a * 1000:8.1f} ms   ratio {a / b:.2f}x")


if __name__ == "__main__":
    main(sys.argv[1], arg(2, 10), arg(3, 100000))

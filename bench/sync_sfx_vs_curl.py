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
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402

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
    for _ in range(400):
        if os.path.exists(port) and open(port).read().strip():
            return proc, "http://127.0.0.1:" + open(port).read().strip()
        time.sleep(0.025)
    raise SystemExit("the vendor stand-in did not start")


def main(binary, rounds, entries):
    tmp = tempfile.mkdtemp(prefix="tw-sync-sfx-bench-")
    server = prog = None
    try:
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
        env["TW_VENDOR_URL"] = url
        prog = Program(binary, env)
        assert prog.call("sync_sfx_cloud", {"email": EMAIL}) == "Synced"
        prog.kill()
        server.kill()
        server.wait()
        with open(log, encoding="utf-8") as f:
            bodies = [json.loads(line)["body"] for line in f if f'"{ROUTE}"' in line]
        body = os.path.join(tmp, "body.txt")
        with open(body, "w", encoding="utf-8") as f:
            f.write(bodies[-1])
        size = os.path.getsize(body)

        server, url = serve(tmp)
        env["TW_VENDOR_URL"] = url
        prog = Program(binary, env)
        curl = [shutil.which("curl"), "-s", "-o", "/dev/null", "--fail", "-H",
                "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + body, url + ROUTE]
        ours, peer = [], []
        for _ in range(rounds):
            t = time.perf_counter()
            r = prog.call("sync_sfx_cloud", {"email": EMAIL})
            ours.append(time.perf_counter() - t)
            assert r == "Synced", r
            t = time.perf_counter()
            subprocess.run(curl, check=True)
            peer.append(time.perf_counter() - t)
        a, b = statistics.median(ours), statistics.median(peer)
        print(f"{entries:,} statistics entries, a form body of {size / 1e6:.1f} MB to the vendor stand-in, "
              f"median of {rounds} rounds")
        print(f"curl posting the same body  {b * 1000:8.1f} ms")
        print(f"sync_sfx_cloud              {a * 1000:8.1f} ms   ratio {a / b:.2f}x")
    finally:
        if prog:
            prog.kill()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10, int(sys.argv[3]) if len(sys.argv) > 3 else 100000)

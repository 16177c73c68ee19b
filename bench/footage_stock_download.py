"""A 200 MiB clip downloaded through footage_stock_dl over the vendor stand-in's TLS listener (the
stock CDN: part file, progress events, the move into the export folder, from the call to its
reply) against `curl -o` of the same link with the same CA file. Medians of several runs; the
ratio printed.

    python3 bench/footage_stock_download.py build/tarnwick-corvel [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from linkdl_download import SIZE, big_file  # noqa: E402
from stdio_driver import Program, fresh_env  # noqa: E402


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tmp = tempfile.mkdtemp(prefix="tw-bench-stock-dl-")
    server = prog = None
    try:
        stock = os.path.join(tmp, "stock")
        os.makedirs(stock)
        big = os.path.join(stock, "big.mp4")
        big_file(big)
        port_file, tls_file = os.path.join(tmp, "port"), os.path.join(tmp, "tls.port")
        server = subprocess.Popen([sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--port-file",
                                   port_file, "--tls", os.path.join(tmp, "tls"), "--tls-port-file", tls_file, "--stock",
                                   stock], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 300
        while not os.path.exists(port_file):
            if time.monotonic() > deadline:
                raise SystemExit("the vendor stand-in did not start")
            time.sleep(0.05)
        ca = os.path.join(tmp, "tls", "ca.pem")
        cdn = "https://localhost:" + open(tls_file).read().strip()
        link = cdn + "/video/big.mp4"
        size = os.path.getsize(big)

        env = fresh_env(os.path.join(tmp, "home"))
        env.update(TW_VENDOR_URL="http://127.0.0.1:" + open(port_file).read().strip(), TW_CA_FILE=ca,
                   TW_STOCK_CDN_URL=cdn)
        peer, ours = [], []
        out = os.path.join(tmp, "curl.mp4")
        for _ in range(runs):
            t = time.perf_counter()
            subprocess.run(["curl", "-s", "--cacert", ca, "-o", out, link], check=True)
            peer.append(time.perf_counter() - t)
            if os.path.getsize(out) != size:
                raise SystemExit("curl did not get the whole file")
            os.remove(out)
        prog = Program(binary, env)
        prog.call("footage_set_stock_route", {"route": "direct"})
        for i in range(runs):
            t = time.perf_counter()
            path = prog.call("footage_stock_dl", {"id": f"px{i}", "url": link, "name": f"big {i}", "size": size},
                             timeout=600)
            ours.append(time.perf_counter() - t)
            if os.path.getsize(path) != size:
                raise SystemExit(f"the download is not whole: {path}")
            os.remove(path)
        p, o = statistics.median(peer), statistics.median(ours)
        print(f"curl -o of {size / 2**20:.0f} MiB over TLS on loopback: {p * 1000:8.0f} ms  {size / 2**20 / p:6.0f} MiB/s (median of {runs})")
        print(f"footage_stock_dl, same file:         {o * 1000:8.0f} ms  {size / 2**20 / o:6.0f} MiB/s  ratio {o / p:.2f}x")
        prog.quit()
        prog = None
    finally:
        if prog:
            prog.kill()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

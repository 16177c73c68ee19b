"""A 200 MiB clip downloaded through footage_stock_dl over the vendor stand-in's TLS listener (the
stock CDN: part file, progress events, the move into the export folder, from the call to its
reply) against `curl -o` of the same link with the same CA file. Medians of several runs; the
ratio printed.

    python3 bench/footage_stock_download.py build/tarnwick-corvel [runs]
"""
import os
import statistics
import subprocess
import sys

from benchlib import Run, arg, timed
from linkdl_download import big_file
from stdio_driver import Program, fresh_env
from vendor_standin import VendorStandin


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = arg(2, 5)
    with Run("tw-bench-stock-dl-") as run:
        tmp = run.tmp
        stock = os.path.join(tmp, "stock")
        os.makedirs(stock)
        big = os.path.join(stock, "big.mp4")
        big_file(big)
        vendor = run.own(VendorStandin(tmp, ["--stock", stock]))
        ca, cdn = vendor.ca, vendor.tls_url
        link = cdn + "/video/big.mp4"
        size = os.path.getsize(big)

        env = fresh_env(os.path.join(tmp, "home"))
        env.update(TW_VENDOR_URL=vendor.url, TW_CA_FILE=ca, TW_STOCK_CDN_URL=cdn)
        peer, ours = [], []
        out = os.path.join(tmp, "curl.mp4")
        for _ in range(runs):
            timed(peer, subprocess.run, ["curl", "-s", "--cacert", ca, "-o", out, link], check=True)
            if os.path.getsize(out) != size:
                raise SystemExit("curl did not get the whole file")
            os.remove(out)
        prog = run.own(Program(binary, env))
        prog.call("footage_set_stock_route", {"route": "direct"})
        for i in range(runs):
            path = timed(ours, prog.call, "footage_stock_dl", {"id": f"px{i}", "url": link, "name": f"big {i}",
                                                               "size": size}, timeout=600)
            if os.path.getsize(path) != size:
                raise SystemExit(f"the download is not whole: {path}")
            os.remove(path)
        p, o = statistics.median(peer), statistics.median(ours)
        print(f"curl -o of {size / 2**20:.0f} MiB over TLS on loopback: {p * 1000:8.0f} ms  {size / 2**20 / p:6.0f} MiB/s (median of {runs})")
        print(f"footage_stock_dl, same file:         {o * 1000:8.0f} ms  {size / 2**20 / o:6.0f} MiB/s  ratio {o / p:.2f}x")
        prog.quit()


if __name__ == "__main__":
    main()

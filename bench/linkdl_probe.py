"""linkdl_probe of an HLS playlist on loopback, cold (no cached description: the downloader runs)
and cached, against the downloader's own `-J` run of the same link (the installed launcher of the
tools stand-in, with the command line the probe gives it). Medians of several runs; ratios
printed.

    python3 bench/linkdl_probe.py build/tarnwick-corvel [runs]
"""
import os
import statistics
import subprocess
import sys

from benchlib import TOOLS, Run, arg, timed
from stdio_driver import Program, fresh_env


def median_ms(samples):
    return statistics.median(samples) * 1000


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = arg(2, 7)
    with Run("tw-bench-linkdl-") as run:
        tmp = run.tmp
        rel, keys = os.path.join(tmp, "release"), os.path.join(tmp, "keys")
        subprocess.run([sys.executable, os.path.join(TOOLS, "make_release.py"), rel, "--gnupghome", keys, "--media"],
                       check=True, stdout=subprocess.DEVNULL)
        base = run.tools(rel)[1]
        link = base + "/media/master.m3u8"
        env = fresh_env(os.path.join(tmp, "home"))
        env.update({"TW_TOOLS_URL": base, "TW_YTDLP_KEY": os.path.join(keys, "publisher.gpg"),
                    "TW_VENDOR_URL": "http://127.0.0.1:9"})
        prog = run.own(Program(binary, env))
        prog.call("linkdl_tools_update", timeout=120)
        linkdl = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel", "linkdl")
        key = prog.call("linkdl_probe", {"url": link}, timeout=120)["key"]
        cache_file = os.path.join(linkdl, "cache", key + ".json")

        peer_cmd = [os.path.join(linkdl, "ytdlp", "yt-dlp"), "--js-runtimes", "deno:" + os.path.join(linkdl, "deno"),
                    "--ignore-config", "--no-playlist", "--cache-dir", os.path.join(linkdl, "cache"),
                    "-J", "--flat-playlist", "--no-progress", "--", link]
        peer, cold, cached = [], [], []
        for _ in range(runs):
            timed(peer, subprocess.run, peer_cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                  env=env)
            os.remove(cache_file)
            timed(cold, prog.call, "linkdl_probe", {"url": link}, timeout=120)
        for _ in range(runs * 3):
            timed(cached, prog.call, "linkdl_probe", {"url": link}, timeout=60)
        p, c, k = median_ms(peer), median_ms(cold), median_ms(cached)
        print(f"yt-dlp -J of the playlist:       {p:8.1f} ms (median of {runs})")
        print(f"linkdl_probe, cold:              {c:8.1f} ms  ratio {c / p:.2f}x")
        print(f"linkdl_probe, cached:            {k:8.1f} ms  ratio {k / p:.3f}x (median of {runs * 3})")
        prog.quit()


if __name__ == "__main__":
    main()

"""fonts_install of a four-file family whose files the fonts cache holds already (so no download),
against `cp` of the four files and fc-cache on the same user fonts folder, in turns; the median
of each and their ratio printed. The program brings fontconfig's cache up to date after its
reply; that run is let finish before the peer is timed, so the two never share the machine. Three rounds: no editor, a process of this user named like the
editor with no bridge in it, and (run as root) another user's process of that name.

    python3 bench/fonts_install.py build/tarnwick-corvel [rounds]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
VENDOR = os.path.join(REPO, "standins", "vendor")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, VENDOR)
from stdio_driver import Program, fresh_env  # noqa: E402
import fonts as vendor_fonts  # noqa: E402

FILES = [("Regular", 400, "DejaVuSans.ttf"), ("Bold", 700, "DejaVuSans-Bold.ttf"),
         ("Serif", 400, "DejaVuSerif.ttf"), ("Serif Bold", 700, "DejaVuSerif-Bold.ttf")]


def children_named(pid, name):
    """The ids of the processes whose parent is pid and whose name is name."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if comm == name and int(rest[1]) == pid:
            out.append(int(entry))
    return out


def cache_state(cache):
    """The names and times of fontconfig's cache files."""
    try:
        return {n: os.stat(os.path.join(cache, n)).st_mtime_ns for n in os.listdir(cache)}
    except OSError:
        return {}


def settle(pid, cache, before, written=None):
    """Waits (at most 10 s) for the program's fontconfig run after a change to have written
    fontconfig's cache (which was `before` then), then for that run to end. `written`: a list
    that gets the time.perf_counter() at which the cache was seen written."""
    end = time.monotonic() + 10
    while cache_state(cache) == before and time.monotonic() < end:
        time.sleep(0.001)
    if written is not None:
        written.append(time.perf_counter())
    while children_named(pid, "fc-cache") and time.monotonic() < end:
        time.sleep(0.002)


def main(binary, rounds):
    tmp = tempfile.mkdtemp(prefix="tw-fonts-bench-")
    server = None
    try:
        env = fresh_env(os.path.join(tmp, "home"))
        user = os.path.join(env["XDG_DATA_HOME"], "fonts")
        conf = os.path.join(tmp, "fonts.conf")
        fc_cache_dir = os.path.join(tmp, "home", ".cache", "fontconfig")
        vendor_fonts.write_fontconfig(conf, user, fc_cache_dir)
        env["FONTCONFIG_FILE"] = conf
        fixture = os.path.join(tmp, "catalog.json")
        with open(fixture, "w") as f:
            json.dump({"v": "2099-01-01", "families": [{"id": "bench-four", "name": "Bench Four", "category": "sans",
                                                         "files": [{"style": s, "weight": w, "italic": False, "file": n}
                                                                   for s, w, n in FILES]}]}, f)
        scenario = os.path.join(tmp, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"routes": {"/corvel/fonts/catalog.json": {"fixture": fixture}}}, f)
        port = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file", port, "--tls",
                                   os.path.join(tmp, "tls"), "--scenario", scenario], stdout=subprocess.DEVNULL)
        for _ in range(400):
            if os.path.exists(port) and open(port).read():
                break
            time.sleep(0.025)
        env["TW_VENDOR_URL"] = "http://127.0.0.1:" + open(port).read()
        env["TW_CA_FILE"] = os.path.join(tmp, "tls", "ca.pem")
        p = Program(binary, env)
        assert p.call("fonts_catalog_refresh") is True
        cached = [e["path"] for e in p.call("fonts_preview", {"id": "bench-four", "all": True})]
        assert len(cached) == 4
        fc = shutil.which("fc-cache")

        def rounds_of(label):
            ours, settled, peer = [], [], []
            for _ in range(rounds):
                before, t = cache_state(fc_cache_dir), time.perf_counter()
                r = p.call("fonts_install", {"id": "bench-four"}, timeout=120)
                ours.append(time.perf_counter() - t)
                assert r["files"] == 4, r
                written = []
                settle(p.proc.pid, fc_cache_dir, before, written)
                settled.append(written[0] - t)
                before = cache_state(fc_cache_dir)
                p.call("fonts_remove", {"id": "bench-four"})
                settle(p.proc.pid, fc_cache_dir, before)
                t = time.perf_counter()
                subprocess.run(["cp", *cached, user], check=True)
                subprocess.run([fc, user], env=env, check=True, stdout=subprocess.DEVNULL)
                peer.append(time.perf_counter() - t)
                for name in os.listdir(user):
                    os.remove(os.path.join(user, name))
            a, b = statistics.median(ours), statistics.median(peer)
            print(f"fonts_install (4 cached files), {label}: {a * 1000:.1f} ms   cp + fc-cache: {b * 1000:.1f} ms   "
                  f"ratio {a / b:.2f}x over {rounds} rounds (fontconfig's cache written after "
                  f"{statistics.median(settled) * 1000:.1f} ms)")

        rounds_of("no editor")
        # A program named like the editor: a copy of sleep, where any user may run it.
        bindir = os.path.join(tmp, "bin")
        os.makedirs(bindir)
        os.chmod(tmp, 0o755)
        fake = os.path.join(bindir, "resolve")
        shutil.copy(shutil.which("sleep"), fake)
        os.chmod(fake, 0o755)
        mine = subprocess.Popen([fake, "600"])
        try:
            rounds_of("this user's process named resolve, no bridge")
        finally:
            mine.kill()
            mine.wait()
        setpriv = shutil.which("setpriv")
        if os.geteuid() == 0 and setpriv:
            other = subprocess.Popen([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", fake, "600"])
            try:
                rounds_of("another user's process named resolve")
            finally:
                other.kill()
                other.wait()
        else:
            print("another user's process named resolve: needs root, left out")
        p.kill()
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20)

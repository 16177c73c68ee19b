"""A site's cookie never reaches a command line: a piece cut straight from a watch page's stream
whose format carries a cookie among its headers (the stand-in's extractor with Debian's yt-dlp,
the helper engine stand-in's mux engine), while every process's command line is read over and
over for the cookie. The site still gets the cookie with every request for the stream, and the
piece is made.

    python3 tests/linkdl/secrets_scenario.py <program>
"""
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(REPO, "standins", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)
import stdio_scenario as base  # noqa: E402
import make_release  # noqa: E402
from queue_scenario import ffprobe, wait_item  # noqa: E402

check = base.check
wait_for = base.wait_for


class Watcher(threading.Thread):
    """Reads every process's command line until stopped; notes any that holds the secret."""

    def __init__(self, secret):
        super().__init__(daemon=True)
        self.secret = secret.encode()
        self.seen = []
        self.rounds = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        line = f.read()
                except OSError:
                    continue
                if self.secret in line:
                    self.seen.append(line.replace(b"\0", b" ").decode(errors="replace"))
            self.rounds += 1


def main():
    base.BINARY = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tw-linkdl-secrets-")
    watcher = None
    try:
        rel = os.path.join(tmp, "release")
        watch = os.path.join(rel, "media", "watch")
        make_release.watch(watch)
        cookie = "tw_session=" + secrets.token_hex(12)
        page = os.path.join(watch, "film.html")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace('"url": "film.mp4"', '"url": "film.mp4", "http_headers": {"Cookie": "%s"}' % cookie))
        log = os.path.join(tmp, "upstream.log")
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "server.py"), "--release", rel, "--port-file",
                                   port_file, "--log", log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base.SERVERS.append(server)
        wait_for(lambda: os.path.exists(port_file), "port file")
        url = "http://127.0.0.1:" + open(port_file).read()
        home = base.Home(tmp, "secrets", {"TW_TOOLS_URL": url})
        make_release.install_launcher(home.base)
        cfhelper = os.path.join(os.path.dirname(base.BINARY), "standins", "cfhelper", "cfhelper")
        subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), os.path.dirname(home.base),
                        cfhelper], check=True, stderr=subprocess.DEVNULL)
        save = os.path.join(tmp, "save")
        os.makedirs(home.app, exist_ok=True)
        with open(os.path.join(home.app, "linkdl.json"), "w", encoding="utf-8") as f:
            json.dump({"dir": save, "upd": int(time.time()), "items": []}, f)

        p = home.start()
        probe = p.call("linkdl_probe", {"url": url + "/media/watch/film.html"}, timeout=120)
        watcher = Watcher(cookie)
        watcher.start()
        mark = p.mark()
        item = p.call("linkdl_start", {"key": probe["key"], "opts": [0, False, 1, 3, None]})
        done = wait_item(p, item["id"], lambda x: x["state"] in ("done", "error"), "the end", mark, timeout=180)
        watcher.stop.set()
        watcher.join()
        check(done["state"] == "done", done)
        dur, codecs = ffprobe(done["path"])
        check(codecs == ["aac", "h264"] and abs(dur - 2) <= 0.1, (dur, codecs))
        check(watcher.rounds > 0, "the command lines were read")
        check(watcher.seen == [], f"the cookie on a command line: {watcher.seen[:2]}")
        with open(log, encoding="utf-8") as f:
            asked = [e for e in map(json.loads, f) if e["path"] == "/media/watch/film.mp4"]
        check(asked and all(e["headers"].get("Cookie") == cookie for e in asked), "the site gets its cookie")
        check(not [n for n in os.listdir(save) if n.startswith(".linkdl-")], "the job's folder is gone")
        check(p.quit() == 0, "quit")
        print("linkdl secrets: ok")
    finally:
        if watcher:
            watcher.stop.set()
        for s in base.SERVERS:
            s.kill()
            s.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

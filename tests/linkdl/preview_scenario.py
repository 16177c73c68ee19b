"""Storyboards and the preview of a probed link through --stdio, against the tools stand-in's
watch page (Debian's yt-dlp with the stand-in's extractor: an H.264 file and two 5 × 5 sheets
made by ffmpeg's tile filter): the sheets land in the cache; written probe files give the frame
count of a short storyboard, three failed sheets of ten, and expired sheets that lead to one new
probe; the preview's address on the page's own server answers ranges with the upstream's bytes
and the relay's own head, refuses what it did not hand out, and probes an expired address
again once per key in 30 s; its status line carries registered reason phrases only; a site that
sends nothing keeps no more than its share of the relay, lets go when the players close, and is
given up after its stall limit; with a site's share or the whole relay held by endless
transfers, a new preview starts at once and the oldest transfer gives way.

    python3 tests/linkdl/preview_scenario.py <program>
"""
import hashlib
import json
import os
import shutil
import socket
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

check = base.check
wait_for = base.wait_for


def curl(*args):
    """curl's output (head and body as bytes)."""
    return subprocess.run(["curl", "-s", "--max-time", "60", *args], check=True, stdout=subprocess.PIPE).stdout


def split_head(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.decode().split("\r\n"), body


class Setup:
    def __init__(self, tmp):
        self.rel = os.path.join(tmp, "release")
        import make_release  # noqa: E402
        make_release.watch(os.path.join(self.rel, "media", "watch"))
        self.watch = os.path.join(self.rel, "media", "watch")
        self.page = os.path.join(self.watch, "film.html")
        with open(self.page, encoding="utf-8") as f:
            self.page_text = f.read()
        self.scenario = os.path.join(tmp, "scenario.json")
        self.log = os.path.join(tmp, "upstream.log")
        self.set({})
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "server.py"), "--release", self.rel,
                                   "--port-file", port_file, "--scenario", self.scenario, "--log", self.log],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base.SERVERS.append(server)
        wait_for(lambda: os.path.exists(port_file), "port file")
        self.url = "http://127.0.0.1:" + open(port_file).read()
        self.home = base.Home(tmp, "preview", {"TW_TOOLS_URL": self.url})
        make_release.install_launcher(self.home.base)
        os.makedirs(self.home.app, exist_ok=True)
        with open(os.path.join(self.home.app, "linkdl.json"), "w", encoding="utf-8") as f:
            json.dump({"dir": os.path.join(tmp, "save"), "upd": int(time.time()), "items": []}, f)

    def set(self, obj):
        with open(self.scenario + ".tmp", "w") as f:
            json.dump(obj, f)
        os.replace(self.scenario + ".tmp", self.scenario)

    def film_address(self, query):
        """The watch page names its file with this query from now on."""
        with open(self.page, "w", encoding="utf-8") as f:
            f.write(self.page_text.replace('"url": "film.mp4"', f'"url": "film.mp4?{query}"'))

    def write_probe(self, key, info):
        cache = os.path.join(self.home.base, "cache")
        os.makedirs(cache, exist_ok=True)
        with open(os.path.join(cache, key + ".json"), "w", encoding="utf-8") as f:
            json.dump(info, f)

    def upstream(self, path):
        """The stand-in's log entries of a path."""
        with open(self.log, encoding="utf-8") as f:
            return [e for e in map(json.loads, f) if e["path"] == path]


def storyboards(s, p, link):
    probe = p.call("linkdl_probe", {"url": link}, timeout=120)
    key = probe["key"]
    check(probe["has_storyboard"] and probe["duration"] == 60, probe)
    sb = p.call("linkdl_storyboard", {"key": key}, timeout=60)
    folder = os.path.join(s.home.base, "sb", key, "sb0")
    check(sb == {"sheets": [os.path.join(folder, "0.jpg"), os.path.join(folder, "1.jpg")], "cols": 5, "rows": 5,
                 "fw": 160, "fh": 90, "n": 30, "interval": 2.0}, sb)
    for i in (0, 1):
        with open(os.path.join(folder, f"{i}.jpg"), "rb") as a, open(os.path.join(s.watch, f"film_sb_{i + 1}.jpg"), "rb") as b:
            check(a.read() == b.read(), f"sheet {i} is the site's")
    # A second call finds its sheets in the cache.
    before = len(s.upstream("/media/watch/film_sb_1.jpg"))
    check(p.call("linkdl_storyboard", {"key": key}) == sb and len(s.upstream("/media/watch/film_sb_1.jpg")) == before,
          "cached sheets are not fetched again")

    def story(name, fragments, fps, duration, **more):
        k = hashlib.sha256(name.encode()).hexdigest()[:16]
        s.write_probe(k, {"original_url": link, "webpage_url": link, "duration": duration, "formats": [
            {"format_id": "sb-x", "format_note": "storyboard", "ext": "mhtml", "columns": 5, "rows": 5, "width": 48,
             "height": 27, "fps": fps, "fragments": fragments, **more}]})
        return k

    sheet = s.url + "/media/watch/film_sb_1.jpg"
    # fps 0.5, 61 s and two 5 × 5 sheets: 31 frames, not 50; the sheets' folder drops the "-".
    k = story("short", [{"url": sheet + "?a"}, {"url": sheet + "?b"}], 0.5, 61)
    sb = p.call("linkdl_storyboard", {"key": k})
    check(sb["n"] == 31 and sb["interval"] == 2.0 and sb["sheets"][0].endswith(f"/sb/{k}/sbx/0.jpg"), sb)
    # Three of ten sheets fail: a success with three empty texts and one log line.
    frags = [{"url": sheet + f"?{i}"} for i in range(7)] + [{"path": f"missing{i}.jpg"} for i in range(3)]
    k = story("ten", frags, 0, 100, fragment_base_url=s.url + "/media/watch/")
    sb = p.call("linkdl_storyboard", {"key": k})
    check([bool(x) for x in sb["sheets"]] == [True] * 7 + [False] * 3 and sb["n"] == 250 and sb["interval"] == 0.4, sb)
    check("linkdl: раскадровка — 3 листов не скачалось (HTTP 404)" in s.home.log(), s.home.log()[-300:])
    # Every sheet 403: the probe file goes, the link is probed again, and the second attempt,
    # 403 again, answers "gone".
    s.set({"routes": {"/media/watch/film_sb_1.jpg": {"status": 403}, "/media/watch/film_sb_2.jpg": {"status": 403}}})
    k = story("expired", [{"url": s.url + "/media/watch/film_sb_2.jpg"}], 0.5, 60)
    runs = len(s.home.dump_runs())
    err = base.err_of(p, "linkdl_storyboard", key=k)
    check(err["err"] == "gone" and len(s.home.dump_runs()) == runs + 1, (err, s.home.dump_runs()[runs:]))
    with open(os.path.join(s.home.base, "cache", k + ".json"), encoding="utf-8") as f:
        check(json.load(f)["extractor_key"] == "StandinWatch", "the probe file is the new probe's")
    s.set({})
    # A key with a "g" (or of 15 characters) answers "gone" without touching the disk.
    before = sorted(os.listdir(os.path.join(s.home.base, "sb")))
    for bad in ("0123456789abcdeg", "0123456789abcde"):
        check(base.err_of(p, "linkdl_storyboard", key=bad)["err"] == "gone", bad)
        check(base.err_of(p, "linkdl_preview", key=bad)["err"] == "gone", bad)
    check(sorted(os.listdir(os.path.join(s.home.base, "sb"))) == before, "no sheet folder made")
    # A storyboard-less probe: "unavailable".
    k = hashlib.sha256(b"none").hexdigest()[:16]
    s.write_probe(k, {"original_url": link, "formats": [{"format_id": "1", "url": sheet, "ext": "mp4"}]})
    err = base.err_of(p, "linkdl_storyboard", key=k)
    check(err["err"] == "unavailable", err)
    return key


def preview(s, p, link, key):
    film = os.path.join(s.watch, "film.mp4")
    with open(film, "rb") as f:
        data = f.read()
    pv = p.call("linkdl_preview", {"key": key}, timeout=60)
    check(pv["w"] == 640 and pv["h"] == 360 and pv["audio"] is True, pv)
    url = pv["url"]
    prefix, token, k = url.rsplit("/", 2)
    check(prefix.startswith("http://127.0.0.1:") and prefix.endswith("/p") and k == key and len(token) == 32, url)
    check(f"linkdl: просмотр — прокси на 127.0.0.1:{prefix.split(':')[2].split('/')[0]}" in s.home.log(), "log")
    check(p.call("linkdl_preview", {"key": key}) == pv, "the same address again")

    # A range: 206 with exactly the upstream's first 100 bytes and the relay's head.
    head, body = split_head(curl("-si", "-r", "0-99", url))
    check(head == ["HTTP/1.1 206 Partial Content", "content-type: video/mp4", "content-length: 100",
                   f"content-range: bytes 0-99/{len(data)}", "Accept-Ranges: bytes", "Cache-Control: no-store",
                   "Connection: close"], head)
    check(body == data[:100], "the first 100 bytes")
    # Upstream: the format's own headers (its user agent in place of the client's), no
    # Accept-Encoding, the range as asked.
    sent = s.upstream("/media/watch/film.mp4")[-1]["headers"]
    dump = json.load(open(os.path.join(s.home.base, "cache", key + ".json"), encoding="utf-8"))
    fmt = [f for f in dump["formats"] if f["format_id"] == "18"][0]
    check(sent["Range"] == "bytes=0-99" and sent["User-Agent"] == fmt["http_headers"]["User-Agent"], sent)
    check("Accept-Encoding" not in sent, sent)
    # The whole file, streamed.
    check(curl(url) == data, "the whole file")
    # HEAD: the same head, no body (the upstream is asked with GET).
    head, body = split_head(curl("-sI", url))
    check(head[0] == "HTTP/1.1 200 OK" and f"content-length: {len(data)}" in head and body == b"", (head, body))
    check(s.upstream("/media/watch/film.mp4")[-1]["method"] == "GET", "HEAD goes up as GET")
    # A Range with a blank is not passed on: the whole file comes back.
    raw = curl("-si", "-H", "Range: bytes=0-99, 200-", url)
    check(split_head(raw)[0][0] == "HTTP/1.1 200 OK" and "Range" not in s.upstream("/media/watch/film.mp4")[-1]["headers"],
          split_head(raw)[0])
    check(curl("-si", "-H", "Range: bytes=100-200,300-", url).startswith(b"HTTP/1.1 ") and
          s.upstream("/media/watch/film.mp4")[-1]["headers"]["Range"] == "bytes=100-200,300-", "a list is passed on")
    # What was not handed out: 404; a method other than GET and HEAD: 405 (after the target).
    other = "0" * 32 if token != "0" * 32 else "1" * 32
    for target, args, status in [
        (f"{prefix}/{other}/{key}", [], "404 Not Found"),
        (url + "?x=1", [], "404 Not Found"),
        (f"{prefix}/{token}/{key.upper()}", [], "404 Not Found") if key != key.upper() else (url, [], "200 OK"),
        (f"{prefix}/{token}/{'f' * 16}", [], "404 Not Found"),
        (url, ["-X", "POST"], "405 Method Not Allowed"),
        (url, ["-X", "get"], "405 Method Not Allowed"),
        (f"{prefix}/{other}/{key}", ["-X", "POST"], "404 Not Found"),
    ]:
        head, _ = split_head(curl("-si", *args, target))
        check(head[0] == "HTTP/1.1 " + status, (target, args, head))
        if status != "200 OK":
            check(head[1:] == ["Content-Length: 0", "Connection: close"], head)

    # The address expires (403): one new probe, which names a new address; then 206 from it.
    s.set({"routes": {"/media/watch/film.mp4?sig=a": {"status": 403}}})
    s.film_address("sig=b")
    runs = len(s.home.dump_runs())
    head, body = split_head(curl("-si", "-r", "0-99", url))
    check(head[0] == "HTTP/1.1 206 Partial Content" and body == data[:100], head)
    check(len(s.home.dump_runs()) == runs + 1, "one new probe")
    check(s.home.log().rstrip().endswith("linkdl: просмотр — ссылка протухла, разбор заново: да"), s.home.log()[-200:])
    # Within 30 s a second expiry is relayed after one more try, without probing again.
    s.set({"routes": {"/media/watch/film.mp4?sig=a": {"status": 403}, "/media/watch/film.mp4?sig=b": {"status": 410}}})
    head, _ = split_head(curl("-si", "-r", "0-99", url))
    check(head[0] == "HTTP/1.1 410 Gone" and len(s.home.dump_runs()) == runs + 1, head)
    # The status line: the registered reason phrase, none for a code that has none.
    for code, line in [(599, "HTTP/1.1 599 "), (444, "HTTP/1.1 444 "), (499, "HTTP/1.1 499 "), (418, "HTTP/1.1 418 "),
                       (226, "HTTP/1.1 226 IM Used"), (413, "HTTP/1.1 413 Content Too Large"),
                       (503, "HTTP/1.1 503 Service Unavailable")]:
        s.set({"routes": {"/media/watch/film.mp4?sig=b": {"status": code, "body": "x", "content_type": "video/mp4"}}})
        head, _ = split_head(curl("-si", url))
        check(head[0] == line, (code, head[0]))
    s.set({})


def preview_failures(s, p, link):
    def probe_file(name, formats, **more):
        k = hashlib.sha256(name.encode()).hexdigest()[:16]
        s.write_probe(k, {"original_url": link, "formats": formats, **more})
        return k

    hls = {"format_id": "h", "url": s.url + "/a.m3u8", "ext": "mp4", "protocol": "m3u8_native", "vcodec": "avc1.4d401e",
           "acodec": "mp4a.40.2", "height": 360}
    check(base.err_of(p, "linkdl_preview", key=probe_file("hls", [hls]))["err"] == "no_preview", "HLS only")
    # A picture-only H.264 file is previewed without sound.
    silent = {"format_id": "v", "url": s.url + "/media/watch/film.mp4", "ext": "mp4", "protocol": "https",
              "vcodec": "avc1.4d401e", "acodec": "none", "height": 480, "width": 854}
    pv = p.call("linkdl_preview", {"key": probe_file("silent", [hls, silent])})
    check(pv["audio"] is False and (pv["w"], pv["h"]) == (854, 480), pv)
    # No link in the probe file: "gone"; no probe file: "gone".
    k = hashlib.sha256(b"nolink").hexdigest()[:16]
    s.write_probe(k, {"original_url": "", "webpage_url": "", "formats": [silent]})
    check(base.err_of(p, "linkdl_preview", key=k)["err"] == "gone", "no link")
    check(base.err_of(p, "linkdl_preview", key="00000000000000aa")["err"] == "gone", "no file")


class Site:
    """A site on a loopback address of its own that takes connections and either never answers
    (silent) or answers 200 with a body that never ends; it counts the connections open now."""

    def __init__(self, host="127.0.0.1", endless=False):
        self.sock = socket.create_server((host, 0))
        self.host, self.port = host, self.sock.getsockname()[1]
        self.endless = endless
        self.lock = threading.Lock()
        self.open = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            with self.lock:
                self.open += 1
            threading.Thread(target=self.hold, args=(conn,), daemon=True).start()

    def hold(self, conn):
        with conn:
            try:
                if self.endless:
                    conn.recv(4096)
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n")
                    zeros = bytes(65536)
                    while True:
                        conn.sendall(zeros)
                while conn.recv(4096):
                    pass
            except OSError:
                pass
        with self.lock:
            self.open -= 1

    def count(self):
        with self.lock:
            return self.open

    def link(self, path="v.mp4"):
        return f"http://{self.host}:{self.port}/{path}"


def player(url, rng="bytes=0-"):
    """A player's request on a socket of its own, left open and not read."""
    host, path = url[len("http://"):].split("/", 1)
    c = socket.create_connection(tuple([host.split(":")[0], int(host.split(":")[1])]))
    c.sendall(f"GET /{path} HTTP/1.1\r\nHost: {host}\r\nRange: {rng}\r\n\r\n".encode())
    return c


def head_of(c, timeout=60):
    """The reply's status line, read within a bound (b"" when none came)."""
    c.settimeout(timeout)
    reply = b""
    try:
        while b"\r\n" not in reply:
            got = c.recv(4096)
            if not got:
                break
            reply += got
    except OSError:
        pass
    return reply.split(b"\r\n", 1)[0] if b"\r\n" in reply else b""


class Watching:
    """A player that plays: it reads its endless reply at a steady pace until the relay ends it."""

    def __init__(self, url):
        self.c = player(url)
        self.ended = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            while self.c.recv(65536):
                time.sleep(0.05)
        except OSError:
            pass
        self.ended.set()

    def close(self):
        self.c.close()


def preview_of(s, p, link, name, url):
    k = hashlib.sha256(name.encode()).hexdigest()[:16]
    s.write_probe(k, {"original_url": link, "formats": [
        {"format_id": "s", "url": url, "ext": "mp4", "protocol": "https",
         "vcodec": "avc1.4d401e", "acodec": "mp4a.40.2", "height": 360, "width": 640}]})
    return p.call("linkdl_preview", {"key": k})["url"]


def silent_site(s, p, link, film_url):
    site = Site("localhost")
    url = preview_of(s, p, link, "silent", site.link())
    lone = player(url)
    wait_for(lambda: site.count() == 1, "the first request at the silent site")
    players = [player(url) for _ in range(20)]
    # The site keeps its share of the relay: the oldest requests give way to the new ones.
    wait_for(lambda: site.count() == 4, "the silent site's share of the relay", timeout=60)
    check(head_of(lone) == b"HTTP/1.1 502 Bad Gateway", "the oldest, never answered, gave way")
    lone.close()
    head, _ = split_head(curl("-si", "-r", "0-99", film_url))
    check(head[0] == "HTTP/1.1 206 Partial Content", head)
    # The players close: their requests let go of the site.
    for c in players:
        c.close()
    wait_for(lambda: site.count() == 0, "the closed players' requests let go", timeout=60)
    # One left alone is given up after the stall limit.
    lone = player(url)
    check(head_of(lone, 120) == b"HTTP/1.1 502 Bad Gateway", "given up")
    lone.close()
    wait_for(lambda: site.count() == 0, "the last request's end at the silent site")


def endless_sites(s, p, link, film_url):
    """Endless transfers hold the site's share, then the whole relay: a new preview of the same
    site and of another starts at once, the oldest transfer giving way."""
    sites = [Site(f"127.0.0.{i}", endless=True) for i in range(2, 6)]
    urls = [preview_of(s, p, link, f"endless{i}", site.link()) for i, site in enumerate(sites)]
    other = preview_of(s, p, link, "endless-other", sites[0].link("w.mp4"))
    figures = []

    def started(what, url, status):
        # Bounded well inside the page server's limit for one write (60 s), which would end a
        # transfer whose player stopped reading and so free its slot.
        t = time.monotonic()
        c = player(url)
        line = head_of(c, timeout=30)
        figures.append((what, time.monotonic() - t))
        check(line.startswith(status), f"{what}: {line!r}")
        return c

    for n in (1, 4):
        players = [[Watching(u) for _ in range(4)] for u in urls[:n]]
        for site in sites[:n]:
            wait_for(lambda: site.count() == 4, "four endless transfers of a site", timeout=60)
        newer = [started(f"after {4 * n} endless transfers, a new preview of the same site", other, b"HTTP/1.1 200")]
        check(players[0][0].ended.wait(60), "the site's oldest transfer gave way")
        if n == 4:
            newer.append(started(f"after {4 * n} endless transfers, a preview of another site", film_url, b"HTTP/1.1 206"))
            check(players[0][1].ended.wait(60), "the oldest transfer of all gave way")
        # Its player asks again from where it stopped, and is answered in its turn.
        again = started(f"after {4 * n} endless transfers, the player that gave way asks again", urls[0], b"HTTP/1.1 200")
        for c in [c for row in players for c in row] + newer + [again]:
            c.close()
        for site in sites:
            wait_for(lambda: site.count() == 0, "the closed players' transfers let go", timeout=60)
    for what, secs in figures:
        print(f"linkdl preview: {what}: {secs:.3f} s")


def main():
    base.BINARY = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tw-linkdl-preview-")
    try:
        s = Setup(tmp)
        p = s.home.start()
        link = s.url + "/media/watch/film.html"
        s.film_address("sig=a")
        key = storyboards(s, p, link)
        preview(s, p, link, key)
        preview_failures(s, p, link)
        film_url = p.call("linkdl_preview", {"key": key})["url"]
        silent_site(s, p, link, film_url)
        endless_sites(s, p, link, film_url)
        check(p.quit() == 0, "quit")
        print("linkdl preview: ok")
    finally:
        for srv in base.SERVERS:
            srv.kill()
            srv.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

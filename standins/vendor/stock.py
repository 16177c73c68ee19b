#!/usr/bin/env python3
"""The vendor stand-in's stock clips (server.py --stock DIR): the search, the clips' files on the
stock site's CDN and the vendor's relay of them, and their posters.

    POST /api_corvel_stock.php           a form q, page, order, token: one page of
                                         fixtures/stock.json's items whose tags hold the query
    GET  /video/<file>                   a clip's file (the CDN: https://localhost:<tls port>,
                                         what the program is given as TW_STOCK_CDN_URL)
    GET  /corvel_stock_file.php?p=/video/<file>   the same file relayed by the vendor
    GET  /stock/thumbs/<file>.jpg        a clip's poster (on the plain listener)

The clips are made by ffmpeg into DIR when missing (DIR may also hold any other file, served as
/video/<name>). Files answer ranges: "Range: bytes=N-" gets 206 from N, or 416 with "bytes */size"
from the end on. A route's scenario entry (by path: "/video/blast.mp4", "/corvel_stock_file.php")
may also carry "ignore_range": true (200 with the whole file), "range_from": K (206 from K,
whatever was asked) or "past_end": "empty" (a range from the end on gets an empty 206 instead
of the 416); server.py's "no_length", "cut_after", "chunk_ms", "status", "body" and "location"
apply too.
A search without a token answers {"ok": false, "err": …}. Items link their files on the CDN, or on
every "relay_every"-th item through the relay; without --tls the links are plain http (the
program refuses them).

    python3 standins/vendor/stock.py make DIR    makes the clips and posters, then ends
"""

import argparse
import json
import os
import subprocess
import sys
import threading
from urllib.parse import parse_qs, quote, unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
SEARCH = "/api_corvel_stock.php"
RELAY = "/corvel_stock_file.php"
VIDEO = "/video/"
THUMBS = "/stock/thumbs/"
_made = threading.Lock()


def fixture(fixtures=None):
    with open(os.path.join(fixtures or os.path.join(HERE, "fixtures"), "stock.json"), encoding="utf-8") as f:
        return json.load(f)


def make(folder, fixtures=None):
    """The fixture's clips and their posters in `folder`, each made when missing."""
    os.makedirs(folder, exist_ok=True)
    with _made:
        for name, c in fixture(fixtures)["clips"].items():
            out = os.path.join(folder, name)
            if not os.path.exists(out):
                src = f"{c['src']}=size={c['w']}x{c['h']}:rate={c.get('rate', 25)}"
                args = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-t", str(c["seconds"]),
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
                if c.get("bitrate"):
                    args += ["-b:v", c["bitrate"]]
                subprocess.run(args + ["-f", "mp4", out + ".tmp"], check=True)
                os.replace(out + ".tmp", out)
            thumb = os.path.join(folder, "thumbs", name + ".jpg")
            if not os.path.exists(thumb):
                os.makedirs(os.path.dirname(thumb), exist_ok=True)
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", out, "-frames:v", "1", "-vf", "scale=320:-2",
                                "-f", "image2", thumb + ".tmp"], check=True)
                os.replace(thumb + ".tmp", thumb)


def file_in(folder, name):
    if not folder or not name or "/" in name or name in (".", ".."):
        return None
    path = os.path.join(folder, name)
    return path if os.path.isfile(path) else None


def items(req, fx):
    """Every item of the fixture, in its popular order, with its links."""
    s = req.server
    tls = getattr(s, "tls_port", None)
    cdn = f"https://localhost:{tls}" if tls else f"http://localhost:{s.plain_port}"
    vendor = f"https://127.0.0.1:{tls}" if tls else f"http://127.0.0.1:{s.plain_port}"
    plain = f"http://127.0.0.1:{s.plain_port}"
    clips = fx["clips"]

    def variant(name, relay):
        c = clips[name]
        path = VIDEO + name
        url = f"{vendor}{RELAY}?p={quote(path, safe='')}" if relay else cdn + path
        f = file_in(s.stock_dir, name)
        return {"url": url, "size": os.path.getsize(f) if f else 0, "w": c["w"], "h": c["h"]}

    out = []
    for t in fx["topics"]:
        for k in range(t["count"]):
            pxid = t["first"] + k
            relay = bool(t.get("relay_every")) and k % t["relay_every"] == 1
            dl = clips[t["dl"]]
            it = {"pxid": pxid, "tags": t["tags"][:3] if k % 2 else t["tags"][1:4],
                  "thumb": f"{plain}{THUMBS}{t['dl']}.jpg", "w": dl["w"], "h": dl["h"],
                  "dur": dl["seconds"], "user": t.get("user", ""),
                  "page": f"https://pixabay.com/videos/clip-{pxid}/",
                  "has4k": "uhd" in t["v"], "ai": bool(t.get("ai_every")) and k % t["ai_every"] == t["ai_every"] - 1,
                  "black_bg": bool(t.get("black_bg_every")) and k % t["black_bg_every"] == 0,
                  "dl": variant(t["dl"], relay), "v": {n: variant(f, relay) for n, f in t["v"].items()},
                  "all_tags": t["tags"]}
            name = t.get("names", {}).get(str(pxid))
            if name:
                it["name"] = name
            out.append(it)
    return out


def search(req, route):
    f = {k: v[-1] for k, v in parse_qs(req.body.decode("utf-8", "replace"), keep_blank_values=True).items()}
    if not f.get("token"):
        return answer({"ok": False, "err": "Войдите в аккаунт, чтобы искать на стоках"})
    if not req.server.stock_dir:
        return answer({"ok": False, "err": "Стоки не настроены"})
    fx = fixture(req.server.fixtures)
    q = f.get("q", "").strip().lower()
    found = [it for it in items(req, fx) if q and any(q in t or (len(t) >= 3 and t in q) for t in it["all_tags"])]
    if f.get("order") == "latest":
        found.sort(key=lambda it: -it["pxid"])
    per = fx.get("per_page", 12)
    try:
        page = max(1, int(f.get("page", "1")))
    except ValueError:
        page = 1
    chunk = found[(page - 1) * per:page * per]
    for it in chunk:
        it.pop("all_tags")
    return answer({"ok": True, "total": len(found), "page": page, "items": chunk})


def answer(obj):
    return 200, "application/json", json.dumps(obj, ensure_ascii=False).encode("utf-8")


def serve(req, route, name):
    path = file_in(req.server.stock_dir, name)
    if not path:
        return 404, "text/plain", b"not found"
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    asked = req.headers.get("Range", "")
    start = None
    if asked.startswith("bytes=") and asked.endswith("-") and not route.get("ignore_range"):
        try:
            start = int(asked[6:-1])
        except ValueError:
            start = None
    if route.get("range_from") is not None and start is not None:
        start = route["range_from"]
    if start is None:
        return 200, "video/mp4", data
    if start >= size:
        if route.get("past_end") == "empty":
            return 206, "video/mp4", b"", {"Content-Range": f"bytes */{size}"}
        return 416, "text/plain", b"", {"Content-Range": f"bytes */{size}"}
    return 206, "video/mp4", data[start:], {"Content-Range": f"bytes {start}-{size - 1}/{size}"}


def video(req, route):
    return serve(req, route, unquote(urlsplit(req.path).path[len(VIDEO):]))


def relay(req, route):
    p = (parse_qs(urlsplit(req.path).query).get("p") or [""])[0]
    if not p.startswith(VIDEO):
        return 404, "text/plain", b"not found"
    return serve(req, route, p[len(VIDEO):])


def thumb(req, route):
    name = unquote(urlsplit(req.path).path[len(THUMBS):])
    path = file_in(os.path.join(req.server.stock_dir, "thumbs") if req.server.stock_dir else None, name)
    if not path:
        return 404, "text/plain", b"not found"
    with open(path, "rb") as f:
        return 200, "image/jpeg", f.read()


ROUTES = {("POST", SEARCH): search, ("GET", RELAY): relay}
PREFIX_ROUTES = [("GET", VIDEO, video), ("GET", THUMBS, thumb)]

if __name__ == "__main__":
    ap = argparse.ArgumentParser(description="makes the stock stand-in's clips")
    ap.add_argument("what", choices=["make"])
    ap.add_argument("dir")
    a = ap.parse_args()
    make(a.dir)
    sys.exit(0)

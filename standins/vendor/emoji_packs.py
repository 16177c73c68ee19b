"""The emoji endpoint of the vendor's server: GET /api_corvel_emoji.php with a=catalog, a=pack
(name=) or a=file (name=, id=).

The packs and their item files are made the first time they are asked for, into the folder given
by --emoji (kept there for later runs) or a temporary one: animated emoji as gzip-compressed
Lottie files written here, video stickers as VP9 WebM with an alpha plane and still stickers as
WebP, both made by ffmpeg. Answers:

  catalog  {"packs": [{name, title, group, n, cover, ck}, …]}
  pack     {name, title, type, items: [{id, k, e, mono, s}]}; the name is matched without letter
           case and answered in its own spelling; unknown names {"error": "no_pack"}, names that
           break the pack-name rule {"error": "bad_name"}
  file     the item's bytes; 404 for an item the pack does not hold

The scenario's route entries ("/api_corvel_emoji.php?a=pack&name=MyPack": {"status": 429}, or an
HTML 404 with "content_type": "text/html") make any of them fail.
"""

import gzip
import json
import os
import re
import subprocess
import tempfile
import threading
from urllib.parse import parse_qs, urlsplit

PATH = "/api_corvel_emoji.php"

# name -> (title, group or None when not in the catalogue, type, items: (id, kind, emoji, mono))
PACKS = {
    "CorvelFire": ("Огонь и сердца", "Популярное", "emoji", [
        ("fire01aa", "tgs", "🔥", False), ("heart02b", "tgs", "❤️", False), ("laugh03c", "tgs", "😂", False),
        ("thumb04d", "tgs", "👍", False), ("party05e", "tgs", "🎉", False), ("cool06ff", "tgs", "😎", False),
        ("spark07g", "tgs", "✨", False), ("full08hh", "tgs", "💯", False),
    ]),
    "CorvelStickers": ("Стикеры Corvel", "Популярное", "sticker", [
        ("vidred01", "webm", "🔴", False), ("vidblu02", "webm", "🔵", False), ("vidgrn03", "webm", "🟢", False),
        ("pictr01a", "webp", "⭐", False), ("pictr02b", "webp", "🌙", False), ("pictr03c", "webp", "☀️", False),
        ("gifone01", "gif", "🙂", False),
    ]),
    "CorvelMono": ("Моно", "", "emoji", [
        ("mono01st", "tgs", "⭐", True), ("mono02zp", "tgs", "⚡", True), ("mono03ok", "tgs", "✅", True),
        ("mono04no", "tgs", "❌", True),
    ]),
    # Packs a user adds by link: not in the catalogue.
    "MyPack": ("Мой пак", None, "emoji", [
        ("myfire01", "tgs", "🔥", False), ("mysmile2", "tgs", "😀", False), ("mynoemo3", "tgs", "", False),
        ("myvideo4", "webm", "🎬", False), ("mystill5", "webp", "🖼️", False),
    ]),
    "OnlyGifs": ("Только GIF", None, "sticker", [("gifonly1", "gif", "🙃", False)]),
}

COLOURS = [(1.0, 0.35, 0.1), (0.9, 0.1, 0.3), (1.0, 0.8, 0.1), (0.2, 0.6, 1.0), (0.5, 0.9, 0.3),
           (0.7, 0.3, 0.9), (1.0, 0.6, 0.8), (0.1, 0.8, 0.8)]
NAME_RULE = re.compile(r"^[A-Za-z][A-Za-z0-9_]{1,63}$")

_lock = threading.Lock()
_made = {}  # folder -> True once its files are there


def lottie(n, mono):
    """A 2-second 512 x 512 animation: a star that turns and breathes over a ring."""
    r, g, b = (1.0, 1.0, 1.0) if mono else COLOURS[n % len(COLOURS)]

    def anim(a, b_, t1=60):
        ease = {"i": {"x": [0.5], "y": [1]}, "o": {"x": [0.5], "y": [0]}}
        return {"a": 1, "k": [dict(t=0, s=a, **ease), dict(t=t1 // 2, s=b_, **ease), {"t": t1, "s": a}]}

    def tr():
        return {"ty": "tr", "p": {"a": 0, "k": [0, 0]}, "a": {"a": 0, "k": [0, 0]}, "s": {"a": 0, "k": [100, 100]},
                "r": {"a": 0, "k": 0}, "o": {"a": 0, "k": 100}}

    star = {"ty": "gr", "it": [
        {"ty": "sr", "sy": 1, "d": 1, "pt": {"a": 0, "k": 5 + n % 3}, "p": {"a": 0, "k": [0, 0]},
         "r": {"a": 0, "k": 0}, "ir": {"a": 0, "k": 70}, "is": {"a": 0, "k": 0},
         "or": {"a": 0, "k": 160}, "os": {"a": 0, "k": 0}},
        {"ty": "fl", "c": {"a": 0, "k": [r, g, b, 1]}, "o": {"a": 0, "k": 100}, "r": 1},
        tr()]}
    ring = {"ty": "gr", "it": [
        {"ty": "el", "d": 1, "p": {"a": 0, "k": [0, 0]}, "s": {"a": 0, "k": [420, 420]}},
        {"ty": "st", "c": {"a": 0, "k": [r * 0.6, g * 0.6, b * 0.6, 1]}, "o": {"a": 0, "k": 100},
         "w": {"a": 0, "k": 24}, "lc": 2, "lj": 2},
        tr()]}
    layer = {"ddd": 0, "ind": 1, "ty": 4, "nm": "star", "sr": 1, "ao": 0, "ip": 0, "op": 60, "st": 0, "bm": 0,
             "ks": {"o": {"a": 0, "k": 100},
                    "r": {"a": 1, "k": [{"t": 0, "s": [0], "i": {"x": [0.4], "y": [1]}, "o": {"x": [0.6], "y": [0]}},
                                        {"t": 60, "s": [72]}]},
                    "p": {"a": 0, "k": [256, 256, 0]}, "a": {"a": 0, "k": [0, 0, 0]},
                    "s": anim([85, 85, 100], [105, 105, 100])},
             "shapes": [star, ring]}
    return {"v": "5.5.2", "fr": 30, "ip": 0, "op": 60, "w": 512, "h": 512, "nm": f"emoji {n}", "ddd": 0,
            "assets": [], "layers": [layer]}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True)


def disc(rgb, size=128):
    """A lavfi source: a disc of the colour on a transparent square."""
    r, g, b = (int(c * 255) for c in rgb)
    return (f"color=c=0x{r:02x}{g:02x}{b:02x}:s={size}x{size}:r=30:d=1,format=rgba,"
            f"geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot(X-{size // 2},Y-{size // 2}),{size // 2 - 6}),255,0)'")


def make_item(folder, item_id, kind, n, mono):
    path = os.path.join(folder, f"{item_id}.{kind}")
    if os.path.exists(path):
        return
    tmp = path + ".tmp"
    if kind == "tgs":
        with gzip.open(tmp, "wb") as f:
            f.write(json.dumps(lottie(n, mono)).encode())
    elif kind == "webm":
        # A disc that slides across: a second of VP9 with its alpha plane.
        ffmpeg("-f", "lavfi", "-i", disc(COLOURS[n % len(COLOURS)]), "-vf", "scroll=h=0.02",
               "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-b:v", "200k", "-f", "webm", tmp)
    elif kind == "webp":
        ffmpeg("-f", "lavfi", "-i", disc(COLOURS[n % len(COLOURS)], 160), "-frames:v", "1",
               "-c:v", "libwebp", "-lossless", "1", "-f", "webp", tmp)
    else:  # a kind the program does not take: some bytes all the same
        with open(tmp, "wb") as f:
            f.write(b"GIF89a")
    os.replace(tmp, path)


def make(folder):
    """Every pack's item files in `folder` (kept between runs)."""
    with _lock:
        if _made.get(folder):
            return
        os.makedirs(folder, exist_ok=True)
        n = 0
        for name, (_t, _g, _ty, items) in PACKS.items():
            for item_id, kind, _e, mono in items:
                make_item(folder, item_id, kind, n, mono)
                n += 1
        _made[folder] = True


def folder_of(server):
    if not getattr(server, "emoji_dir", None):
        with _lock:
            if not getattr(server, "emoji_dir", None):
                server.emoji_dir = tempfile.mkdtemp(prefix="tw-vendor-emoji-")
    return server.emoji_dir


def pack_answer(name):
    title, _group, kind, items = PACKS[name]
    return {"name": name, "title": title, "type": kind,
            "items": [{"id": i, "k": k, "e": e, "mono": m, "s": n} for n, (i, k, e, m) in enumerate(items)]}


def catalog_answer():
    packs = []
    for name, (title, group, _kind, items) in PACKS.items():
        if group is None:
            continue
        packs.append({"name": name, "title": title, "group": group, "n": len(items), "cover": items[0][0],
                      "ck": items[0][1]})
    return {"packs": packs}


def find_pack(name):
    for known in PACKS:
        if known.lower() == name.lower():
            return known
    return None


def json_answer(v):
    return 200, "application/json", json.dumps(v, ensure_ascii=False).encode("utf-8")


def answer(req, route):
    q = parse_qs(urlsplit(req.path).query)
    a = (q.get("a") or [""])[0]
    name = (q.get("name") or [""])[0]
    if a == "catalog":
        return json_answer(catalog_answer())
    if a not in ("pack", "file"):
        return json_answer({"error": "bad_request"})
    if not NAME_RULE.match(name):
        return json_answer({"error": "bad_name"})
    known = find_pack(name)
    if known is None:
        return json_answer({"error": "no_pack"})
    if a == "pack":
        return json_answer(pack_answer(known))
    item_id = (q.get("id") or [""])[0]
    for i, kind, _e, _m in PACKS[known][3]:
        if i == item_id:
            folder = folder_of(req.server)
            make(folder)
            with open(os.path.join(folder, f"{i}.{kind}"), "rb") as f:
                return 200, "application/octet-stream", f.read()
    return 404, "text/plain", b"not found"


if __name__ == "__main__":
    import sys
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    make(out)

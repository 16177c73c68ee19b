"""The vendor stand-in's plugin store: the public catalogue, the plugins page's feed, the account's
plugins and their archives.

    GET  /api_get_plugins.php          fixtures/plugins_catalog.json (a scenario "fixture" names another)
    POST /api_corvel_plugins.php       the feed of fixtures/plugins_feed.json for the form's lang
                                       ("en", else "ru"): "logged" true and the account's own
                                       plugins marked "owned" when the token is one the sign-in
                                       handed out (marks the fixture gives stay); "{site}" becomes the address the request came
                                       to (its scheme, host and port), "{media}" this server's /plugins/media
    POST /api_my_plugins.php           the plugins of the form's e-mail in fixtures/plugins_mine.json
                                       when the token is that account's, else []; "{files}" in an
                                       address becomes the https listener's /plugins/files,
                                       "{media}" as in the feed
    GET  /plugins/files/<name>         the archives below, or a file of the --plugins folder
    GET  /plugins/media/poster/<id>.svg, /plugins/media/video/<id>.mp4   a card's picture and video
    GET  /plugins/<name>, /buy/<name>, /cabinet/<name>, /go.php   the site's pages the feed and the
                                       plugin hints link to (sync.site_page)

The archives are made the first time they are asked for (python's zipfile; the encrypted one by
the zip program), each .drfx bundle itself a small ZIP holding one setting file:

    glow-1.2.zip    Pack/Effects/Glow.drfx, Pack\\Titles.DRFX, readme.txt
    glow-1.0.zip    Glow.drfx, Old.drfx
    escape.zip      ../../Escape.drfx, ../readme.txt
    locked.zip      Glow.drfx, then readme.txt encrypted (zip -P)
    legacy.zip      a RAR archive's first bytes under a .zip name
    moved.zip       a redirect to glow-1.2.zip on https://localhost (another host)
"""

import io
import json
import os
import shutil
import subprocess
import tempfile
import threading
import zipfile
from urllib.parse import parse_qs, unquote, urlsplit

from sync import site, site_page

PREFIX = "/plugins/"
STAMP = (2026, 1, 1, 0, 0, 0)

_lock = threading.Lock()
_made = {}


def _form(req):
    fields = parse_qs(req.body.decode("utf-8", "replace"), keep_blank_values=True)
    return {k: v[-1] for k, v in fields.items()}


def _load(req, route, name):
    path = os.path.join(req.server.fixtures, route.get("fixture", name))
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _account_of(req, token):
    """The e-mail whose sign-in handed out this token, or None."""
    acc = req.server.accounts
    with acc.lock:
        return acc.tokens.get(token) if token else None


def _fill(value, marks):
    if isinstance(value, str):
        for k, v in marks.items():
            value = value.replace(k, v)
        return value
    if isinstance(value, list):
        return [_fill(v, marks) for v in value]
    if isinstance(value, dict):
        return {k: _fill(v, marks) for k, v in value.items()}
    return value


def _answer(doc):
    return 200, "application/json", json.dumps(doc, ensure_ascii=False).encode("utf-8")


def catalog(req, route):
    return _answer(_load(req, route, "plugins_catalog.json"))


def _mine(req, email):
    table = _load(req, {}, "plugins_mine.json")
    tls = getattr(req.server, "tls_port", None)
    files = (f"https://127.0.0.1:{tls}" if tls else f"http://127.0.0.1:{req.server.plain_port}") + PREFIX + "files"
    media = f"http://127.0.0.1:{req.server.plain_port}{PREFIX}media"
    return _fill(table.get(email, []), {"{files}": files, "{media}": media})


def feed(req, route):
    f = _form(req)
    lang = "en" if f.get("lang") == "en" else "ru"
    doc = _load(req, route, "plugins_feed.json").get(lang, {})
    email = _account_of(req, f.get("token", ""))
    owned = {p["id"] for p in _mine(req, email)} if email else set()
    host = f"127.0.0.1:{req.server.plain_port}"
    doc = _fill(doc, {"{site}": site(req), "{media}": f"http://{host}{PREFIX}media"})
    # A fixture that says so itself (a test's own) keeps its marks.
    doc.setdefault("logged", email is not None)
    for item in doc.get("items", []):
        if isinstance(item, dict):
            item.setdefault("owned", item.get("id") in owned)
    if isinstance(doc.get("bundle"), dict):
        ids = doc["bundle"].get("ids", [])
        doc["bundle"].setdefault("owned", bool(ids) and all(i in owned for i in ids))
    return _answer(doc)


def my_plugins(req, route):
    f = _form(req)
    email = f.get("email", "")
    if _account_of(req, f.get("token", "")) != email.strip().lower():
        return _answer([])
    return _answer(_mine(req, email.strip().lower()))


# ---- the archives ----

def _bundle(title):
    """A .drfx bundle: a ZIP with one setting file."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(f"Edit/Effects/{title}.setting", date_time=STAMP)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, "{\n  Tools = ordered() { %s = Fuse {} }\n}\n" % title.replace(" ", ""))
    return buf.getvalue()


def _zip(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


def _locked():
    """A bundle, then an entry encrypted by the zip program."""
    zip_program = shutil.which("zip")
    if not zip_program:
        return None
    with tempfile.TemporaryDirectory(prefix="tw-plugins-") as d:
        with open(os.path.join(d, "Glow.drfx"), "wb") as f:
            f.write(_bundle("Glow"))
        with open(os.path.join(d, "readme.txt"), "w") as f:
            f.write("Read me first.\n")
        out = os.path.join(d, "locked.zip")
        subprocess.run([zip_program, "-q", "-X", out, "Glow.drfx"], cwd=d, check=True)
        subprocess.run([zip_program, "-q", "-X", "-P", "secret", out, "readme.txt"], cwd=d, check=True)
        with open(out, "rb") as f:
            return f.read()


MAKERS = {
    "glow-1.2.zip": lambda: _zip([("Pack/Effects/Glow.drfx", _bundle("Glow")), ("Pack\\Titles.DRFX", _bundle("Titles")),
                                  ("readme.txt", b"Glow Pack 1.2\n")]),
    "glow-1.0.zip": lambda: _zip([("Glow.drfx", _bundle("Glow 1.0")), ("Old.drfx", _bundle("Old"))]),
    "escape.zip": lambda: _zip([("../../Escape.drfx", _bundle("Escape")), ("../readme.txt", b"outside\n")]),
    "locked.zip": _locked,
    "legacy.zip": lambda: b"Rar!\x1a\x07\x01\x00" + bytes(64),
}


def _archive(name):
    with _lock:
        if name not in _made and name in MAKERS:
            _made[name] = MAKERS[name]()
        return _made.get(name)


def _poster(item_id):
    hue = (int(item_id) * 67) % 360 if item_id.isdigit() else 200
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">'
            f'<defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="hsl({hue},70%,45%)"/>'
            f'<stop offset="1" stop-color="hsl({(hue + 60) % 360},70%,20%)"/></linearGradient></defs>'
            '<rect width="640" height="360" fill="url(#g)"/>'
            f'<circle cx="320" cy="180" r="90" fill="none" stroke="#fff" stroke-opacity=".6" stroke-width="10"/></svg>')


def _video(item_id):
    """A two-second clip made by ffmpeg once per run; None without ffmpeg."""
    key = "video-" + item_id
    with _lock:
        if key not in _made:
            ffmpeg = shutil.which("ffmpeg")
            data = None
            if ffmpeg:
                with tempfile.TemporaryDirectory(prefix="tw-plugins-") as d:
                    out = os.path.join(d, "v.mp4")
                    r = subprocess.run([ffmpeg, "-loglevel", "error", "-f", "lavfi", "-i",
                                        "testsrc2=size=320x180:rate=24", "-t", "2", "-pix_fmt", "yuv420p",
                                        "-movflags", "+faststart", out], capture_output=True)
                    if r.returncode == 0:
                        with open(out, "rb") as f:
                            data = f.read()
            _made[key] = data
        return _made[key]


def files(req, route):
    rest = unquote(urlsplit(req.path).path[len(PREFIX):])
    if rest.startswith("files/"):
        name = rest[len("files/"):]
        if not name or "/" in name or name in (".", ".."):
            return 404, "text/plain", b"not found"
        folder = getattr(req.server, "plugins_dir", None)
        if folder and os.path.isfile(os.path.join(folder, name)):
            with open(os.path.join(folder, name), "rb") as f:
                return 200, "application/zip", f.read()
        if name == "moved.zip":
            port = getattr(req.server, "tls_port", None) or req.server.server_address[1]
            return 302, None, b"", {"Location": f"https://localhost:{port}{PREFIX}files/glow-1.2.zip"}
        data = _archive(name)
        if data is None:
            return 404, "text/plain", b"not found"
        return 200, "application/zip", data
    if rest.startswith("media/poster/") and rest.endswith(".svg"):
        return 200, "image/svg+xml", _poster(rest[len("media/poster/"):-4]).encode()
    if rest.startswith("media/video/") and rest.endswith(".mp4"):
        data = _video(rest[len("media/video/"):-4])
        return (200, "video/mp4", data) if data else (404, "text/plain", b"not found")
    if rest and "/" not in rest:
        return site_page(req, route)
    return 404, "text/plain", b"not found"


ROUTES = {
    ("GET", "/api_get_plugins.php"): catalog,
    ("POST", "/api_corvel_plugins.php"): feed,
    ("POST", "/api_my_plugins.php"): my_plugins,
    ("GET", "/go.php"): site_page,
}

# The site's own pages under these folders.
SITE_PREFIXES = ["/buy/", "/cabinet/"]

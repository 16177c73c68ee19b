#!/usr/bin/env python3
"""The vendor stand-in's fonts: a newer font catalogue and the font files it names, plain and
zipped, taken from Debian's font packages (fonts-dejavu-core, fonts-comfortaa, fonts-lobster) and
from the folder of --fonts, searched first.

    GET /corvel/fonts/catalog.json        fixtures/fonts_catalog.json made whole
    GET /corvel/fonts/files/<name>        one font file
    GET /corvel/fonts/zip/<archive>.zip   the files the catalogue's "zips" puts in that archive

The catalogue fixture's file records name a font file ("file") and, for one taken from an
archive, the archive ("zip"); the answer gives them their addresses ("url", or "zip_url" and
"zip_path"), "size" and "sha256" (a record that gives its own "sha256" keeps it). The addresses
are the stand-in's https listener (server.py --tls) when it runs, else its plain one. A scenario
entry of the catalogue may name another "fixture" (an absolute path too).

As a program it writes a fontconfig configuration for tests and the demo: the DejaVu folder as
the system's fonts, a user fonts folder, a cache folder, and the generic faces (sans-serif, serif,
monospace, system-ui, and the sans face for a family that is not there) as a desktop has them.

    python3 standins/vendor/fonts.py fontconfig OUT.conf --user DIR --cache DIR [--system DIR …]
"""

import argparse
import hashlib
import io
import json
import os
import sys
import threading
import zipfile
from urllib.parse import unquote, urlsplit

SYSTEM_DIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/comfortaa",
               "/usr/share/fonts/opentype/lobster"]
PREFIX = "/corvel/fonts/"
_zips = {}
_zips_lock = threading.Lock()


def find_font(server, name):
    if not name or "/" in name or name in (".", ".."):
        return None
    dirs = ([server.fonts_dir] if getattr(server, "fonts_dir", None) else []) + SYSTEM_DIRS
    for d in dirs:
        p = os.path.join(d, name)
        if os.path.isfile(p):
            return p
    return None


def template(req, route):
    name = route.get("fixture", "fonts_catalog.json")
    with open(os.path.join(req.server.fixtures, name), encoding="utf-8") as f:
        return json.load(f)


def archive(req, route, key):
    """The archive's bytes, made once per stand-in run (its entries dated alike, so its digest holds)."""
    names = (template(req, {}).get("zips") or {}).get(key)
    if not names:
        return None
    with _zips_lock:
        if key not in _zips:
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                for n in names:
                    path = find_font(req.server, n)
                    if path:
                        info = zipfile.ZipInfo(f"{key}/{n}", date_time=(2026, 1, 1, 0, 0, 0))
                        info.compress_type = zipfile.ZIP_DEFLATED
                        with open(path, "rb") as f:
                            z.writestr(info, f.read())
            _zips[key] = buf.getvalue()
        return _zips[key]


def base_of(req):
    s = req.server
    if getattr(s, "tls_port", None):
        return f"https://127.0.0.1:{s.tls_port}"
    return f"http://127.0.0.1:{s.plain_port}"


def catalog(req, route):
    doc = template(req, route)
    doc.pop("zips", None)
    base = base_of(req) + PREFIX
    for fam in doc.get("families", []):
        for rec in fam.get("files", []):
            name = rec.pop("file", None)
            key = rec.pop("zip", None)
            path = find_font(req.server, name)
            if not path:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if key:
                rec["zip_url"] = f"{base}zip/{key}.zip"
                rec["zip_path"] = f"{key}/{name}"
            else:
                rec["url"] = f"{base}files/{name}"
            rec.setdefault("size", len(data))
            rec.setdefault("sha256", hashlib.sha256(data).hexdigest())
        if fam.get("files") and "preview_url" not in fam and fam["files"][0].get("url"):
            fam["preview_url"] = fam["files"][0]["url"]
    return 200, "application/json", json.dumps(doc, ensure_ascii=False).encode("utf-8")


def files(req, route):
    rest = unquote(urlsplit(req.path).path[len(PREFIX):])
    if rest.startswith("files/"):
        path = find_font(req.server, rest[len("files/"):])
        if not path:
            return 404, "text/plain", b"not found"
        with open(path, "rb") as f:
            return 200, "font/ttf" if path.endswith(".ttf") else "font/otf", f.read()
    if rest.startswith("zip/") and rest.endswith(".zip"):
        data = archive(req, route, rest[len("zip/"):-len(".zip")])
        if data is None:
            return 404, "text/plain", b"not found"
        return 200, "application/zip", data
    return 404, "text/plain", b"not found"


# A desktop's generic faces: a family that is not there (GTK's "Sans" of its tooltips and
# dialogs, a page's system-ui) falls back to the sans face, and each generic name is a DejaVu
# face, as Debian's own rules make them. Without these fontconfig takes the first font that
# covers the text, which may be DejaVu's serif maths face.
GENERIC = """  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias><family>system-ui</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
"""


def write_fontconfig(out, user, cache, system=None):
    """A configuration whose system fonts are `system` (default: the DejaVu folder) and whose
    user fonts are `user`, with a desktop's generic faces."""
    from xml.sax.saxutils import escape
    dirs = "".join(f"  <dir>{escape(d)}</dir>\n" for d in (system or SYSTEM_DIRS[:1]) + [user])
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                f"{dirs}  <cachedir>{escape(cache)}</cachedir>\n{GENERIC}</fontconfig>\n")


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description="fontconfig configuration for tests and the demo")
    ap.add_argument("what", choices=["fontconfig"])
    ap.add_argument("out")
    ap.add_argument("--user", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--system", action="append", help="a system fonts folder (default: DejaVu's)")
    a = ap.parse_args()
    write_fontconfig(a.out, a.user, a.cache, a.system)
    sys.exit(0)

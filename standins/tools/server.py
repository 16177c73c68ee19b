#!/usr/bin/env python3
"""The tools' release host as the program sees it (the setting TW_TOOLS_URL), for tests and the
demo run: the vendor stand-in's server (port file, scenario, log; see standins/vendor/server.py)
answering from a release folder made by make_release.py instead of its fixtures:

    /yt-dlp/yt-dlp/releases/latest/download/{yt-dlp_linux.zip, SHA2-256SUMS, SHA2-256SUMS.sig}
    /denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip{,.sha256sum}
    /media/...   any file of the folder's media/ (the tests' playlists and pictures; in a page,
                 "{{origin}}" becomes this server's own address)

    python3 standins/tools/server.py --release DIR --port-file F [--scenario S] [--log L]

A scenario entry of a path (its "status", "body", "drop", "cut_after", "delay_ms") works as the
vendor stand-in's does, so a test can break the signature or cut an archive short.
"""
import mimetypes
import os
import sys
from urllib.parse import unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "vendor"))
import server as vendor  # noqa: E402


def release_file(req, route):
    rel = unquote(urlsplit(req.path).path).lstrip("/")
    root = os.path.realpath(req.server.fixtures)
    path = os.path.realpath(os.path.join(root, rel))
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        return 404, "text/plain", b"not found"
    with open(path, "rb") as f:
        data = f.read()
    ctype = mimetypes.guess_type(path)[0] or "application/octet-stream"
    if path.endswith(".html"):
        host, port = req.server.server_address[:2]
        data = data.replace(b"{{origin}}", f"http://{host}:{port}".encode())
    return 200, ctype, data


vendor.PREFIX_ROUTES[:0] = [("GET", p, release_file) for p in ("/yt-dlp/", "/denoland/", "/media/")]

if __name__ == "__main__":
    argv = sys.argv[1:]
    if "--release" in argv:
        i = argv.index("--release")
        argv[i] = "--fixtures"
    sys.argv = [sys.argv[0]] + argv
    sys.exit(vendor.main())

#!/usr/bin/env python3
"""The tools' release host as the program sees it (the setting TW_TOOLS_URL), for tests and the
demo run: the vendor stand-in's server (port file, scenario, log; see standins/vendor/server.py)
answering from a release folder made by make_release.py instead of its fixtures:

    /yt-dlp/yt-dlp/releases/latest/download/{yt-dlp_linux.zip, SHA2-256SUMS, SHA2-256SUMS.sig}
    /denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip{,.sha256sum}
    /media/...   any file of the folder's media/ (the tests' playlists and pictures; in a page,
                 "{{origin}}" becomes this server's own address), with one byte range served
                 ("Range: bytes=A-B" or "bytes=A-" answered 206, sent with sendfile)

    python3 standins/tools/server.py --release DIR --port-file F [--scenario S] [--log L]

A scenario entry of a path (its "status", "body", "drop", "cut_after", "delay_ms") works as the
vendor stand-in's does, so a test can break the signature or cut an archive short.
"""
import mimetypes
import os
import re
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


def media_file(req, route):
    """A media file, whole or one byte range of it; pages go through release_file."""
    rel = unquote(urlsplit(req.path).path).lstrip("/")
    if rel.endswith(".html"):
        return release_file(req, route)
    root = os.path.realpath(req.server.fixtures)
    path = os.path.realpath(os.path.join(root, rel))
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        return 404, "text/plain", b"not found"
    size = os.path.getsize(path)
    first, last = 0, size - 1
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", req.headers.get("Range") or "")
    if m:
        first = int(m.group(1))
        last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
        if first >= size or first > last:
            return 416, "text/plain", b"range not satisfiable", {"Content-Range": f"bytes */{size}"}
    ctype = mimetypes.guess_type(path)[0] or "application/octet-stream"
    if "chunk_ms" in route or "cut_after" in route:
        # A slow or cut answer goes through the vendor stand-in's body writer.
        with open(path, "rb") as f:
            f.seek(first)
            data = f.read(last - first + 1)
        return (206 if m else 200), ctype, data, ({"Content-Range": f"bytes {first}-{last}/{size}"} if m else {})
    req.send_response(206 if m else 200)
    req.send_header("Content-Type", ctype)
    req.send_header("Accept-Ranges", "bytes")
    req.send_header("Content-Length", str(last - first + 1))
    if m:
        req.send_header("Content-Range", f"bytes {first}-{last}/{size}")
    req.end_headers()
    req.wfile.flush()
    try:
        with open(path, "rb") as f:
            left, at = last - first + 1, first
            while left > 0:
                sent = os.sendfile(req.connection.fileno(), f.fileno(), at, min(left, 1 << 20))
                if sent == 0:
                    break
                at += sent
                left -= sent
    except OSError:
        req.close_connection = True
    return None


vendor.PREFIX_ROUTES[:0] = [("GET", p, release_file) for p in ("/yt-dlp/", "/denoland/")]
vendor.PREFIX_ROUTES[:0] = [("GET", "/media/", media_file)]

if __name__ == "__main__":
    argv = sys.argv[1:]
    if "--release" in argv:
        i = argv.index("--release")
        argv[i] = "--fixtures"
    sys.argv = [sys.argv[0]] + argv
    sys.exit(vendor.main())

"""The module files of the vendor's server: every file below the --modules folder at
/corvel/modules/<path>, with byte ranges ("Range: bytes=N-" answered 206). The file is sent with
sendfile, so a large module costs the server next to nothing.

A scenario entry of the file's path changes the answer:

    {"ignore_range": true}            200 and the whole file, whatever the Range asks
    {"cut_after": 1000, "cut_times": 1}
                                      the connection closes after that many body bytes (the first
                                      cut_times answers; every answer when cut_times is absent)
    {"extra": 10}                     that many bytes more than the file holds (an oversized body)
    {"rate": 200000}                  at most that many bytes a second
"""

import os
import time

PREFIX = "/corvel/modules/"


def _file_of(req, path):
    root = getattr(req.server, "modules_dir", None)
    rel = path[len(PREFIX):]
    if not root or not rel or rel.startswith("/") or ".." in rel.split("/"):
        return None
    full = os.path.join(root, rel)
    return full if os.path.isfile(full) else None


def _range_start(req, size):
    value = req.headers.get("Range") or ""
    if not value.startswith("bytes=") or not value.endswith("-"):
        return None
    try:
        start = int(value[len("bytes="):-1])
    except ValueError:
        return None
    return start if 0 <= start else None


def _cut(req, path, route):
    if "cut_after" not in route:
        return None
    with req.server.log_lock:
        counts = req.server.__dict__.setdefault("cut_counts", {})
        n = counts.get(path, 0)
        counts[path] = n + 1
    times = route.get("cut_times")
    return None if times is not None and n >= times else int(route["cut_after"])


def serve(req, route):
    """Answers GET /corvel/modules/<path> itself; returns None (or a plain answer for a miss)."""
    path = req.path.split("?", 1)[0]
    full = _file_of(req, path)
    if full is None:
        return 404, "text/plain", b"not found"
    size = os.path.getsize(full)
    start = None if route.get("ignore_range") else _range_start(req, size)
    if start is not None and start >= size:
        return 416, "text/plain", b"range not satisfiable"
    offset = start or 0
    length = size - offset
    extra = int(route.get("extra", 0))
    cut = _cut(req, path, route)

    req.send_response(206 if start is not None else 200)
    req.send_header("Content-Type", "application/octet-stream")
    req.send_header("Accept-Ranges", "bytes")
    req.send_header("Content-Length", str(length + extra))
    if start is not None:
        req.send_header("Content-Range", f"bytes {offset}-{size - 1}/{size}")
    req.end_headers()

    todo = length if cut is None else min(length, cut)
    rate = int(route.get("rate", 0))
    sock = req.connection
    try:
        with open(full, "rb") as f:
            while todo > 0:
                if rate > 0:
                    step = min(todo, max(1, rate // 20))
                    f.seek(offset)
                    sock.sendall(f.read(step))
                    time.sleep(step / rate)
                    sent = step
                else:
                    sent = os.sendfile(sock.fileno(), f.fileno(), offset, min(todo, 1 << 30))
                    if sent == 0:
                        break
                offset += sent
                todo -= sent
        if cut is not None:
            req.drop()
            return None
        if extra:
            sock.sendall(b"\0" * extra)
    except OSError:
        req.close_connection = True
    return None

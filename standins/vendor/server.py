#!/usr/bin/env python3
"""The vendor's web server as the program sees it, for tests and the demo run.

Listens on 127.0.0.1 only, on a port the system picks (or --port). Prints "PORT <n>" on its
first line of output and, with --port-file, writes the number there. Every answer comes from a
fixture file in fixtures/ through the ROUTES table; a scenario file (JSON, re-read on every
request, so a test can change it while the server runs) makes any route fail, slow or dead:

    {"down": false,
     "routes": {"/updates/latest.json": {"status": 500, "body": "oops", "delay_ms": 300,
                                          "drop": false, "fixture": "other.json"}}}

"down": true drops every connection without an answer; "drop" does that for one route.
With --log, every request is appended as one JSON line (method, path, query, headers, body) so a
test can check what the program sent. Later features add their endpoints as rows of ROUTES.
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import cutfold_search

HERE = os.path.dirname(os.path.abspath(__file__))


def fixture(name, content_type="application/json"):
    """A handler that answers 200 with the bytes of fixtures/<name>."""

    def handle(req, route):
        name_used = route.get("fixture", name)
        path = os.path.join(req.server.fixtures, name_used)
        with open(path, "rb") as f:
            return 200, content_type, f.read()

    return handle


# (method, path) -> handler(request, scenario entry of the path) -> (status, type, bytes)
ROUTES = {
    ("GET", "/health"): fixture("health.json"),
    ("GET", "/updates/latest.json"): fixture("updates_latest.json"),
    ("POST", "/api_corvel_ping.php"): fixture("ok.json"),
    ("POST", "/api_telemetry.php"): fixture("ok.json"),
    ("POST", "/api_cutfold_search.php"): cutfold_search.answer,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet: tests read --log instead
        pass

    def scenario(self):
        path = self.server.scenario_path
        if not path or not os.path.exists(path):
            return {}
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def record(self, url, body):
        if not self.server.log_path:
            return
        line = json.dumps({"method": self.command, "path": url.path, "query": url.query,
                           "headers": dict(self.headers.items()),
                           "body": body.decode("utf-8", "replace")}, ensure_ascii=False)
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def answer(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.body = body
        self.record(url, body)
        sc = self.scenario()
        route = (sc.get("routes") or {}).get(url.path, {})
        if sc.get("down") or route.get("drop"):
            return self.drop()
        if route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        handler = ROUTES.get((self.command, url.path))
        if "status" in route or "body" in route:
            status = route.get("status", 200)
            ctype = route.get("content_type", "application/json")
            data = route.get("body", "").encode("utf-8")
        elif handler is None:
            status, ctype, data = 404, "text/plain", b"not found"
        else:
            status, ctype, data = handler(self, route)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--scenario")
    ap.add_argument("--fixtures", default=os.path.join(HERE, "fixtures"))
    ap.add_argument("--log")
    a = ap.parse_args()

    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    srv.fixtures = a.fixtures
    srv.scenario_path = a.scenario
    srv.log_path = a.log
    srv.log_lock = threading.Lock()
    port = srv.server_address[1]
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, a.port_file)
    print(f"PORT {port}", flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

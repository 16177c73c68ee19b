#!/usr/bin/env python3
"""The vendor's web server as the program sees it, for tests and the demo run.

Listens on 127.0.0.1 only, on a port the system picks (or --port; --prefer-port N takes N again
while it is free, so the addresses a run handed out stay good in the next). Prints "PORT <n>" on its
first line of output and, with --port-file, writes the number there. Every answer comes from a
fixture file in fixtures/ through the ROUTES table; a scenario file (JSON, re-read on every
request, so a test can change it while the server runs) makes any route fail, slow or dead:

    {"down": false,
     "routes": {"/updates/latest.json": {"status": 500, "body": "oops", "delay_ms": 300,
                                          "drop": false, "fixture": "other.json"}}}

"down": true drops every connection without an answer; "drop" does that for one route; a
"delay_ms" beside "routes" holds every request that long before it is answered (a vendor that
hangs), where a route's own entry gives none.
A route's entry is looked up by "path?query" first, then by the path alone. For answers with a
body, "cut_after": N sends the full Content-Length but only N bytes of the body and then closes
the connection; "chunk_ms": M sends the body in 4 KiB pieces M ms apart (a slow server);
"etag": "..." replaces the entity tag of a library manifest, null leaves it out; "location": URL
adds that Location header (a redirect, with "status": 302); "no_length": true sends the body
without a Content-Length and closes the connection after it; "length": N announces that
Content-Length whatever the body is; "endless": true answers 200 with a chunked body of zero
bytes that never ends (until the program lets go of it).
With --log, every request is appended as one JSON line (method, path, query, headers, body) so a
test can check what the program sent. Later features add their endpoints as rows of ROUTES
(exact paths) or PREFIX_ROUTES (a path and below).

The server library (--library DIR, default fixtures/cutfold_lib) is served from DIR/music.txt
and DIR/manifest.txt (the manifests of "/api_cutfold_lib.php?kind=music" and "?kind=sfx", with
an entity tag made from their bytes: a request whose If-None-Match names it gets 304) and
DIR/music/<file>, DIR/sfx/<file> (the files under "/cutfold_lib/music/" and "/cutfold_lib/sfx/").
With --modules, the files of that folder are the module files (module_files.py: ranges, and
scenario entries that cut, pad, slow or un-range an answer).

TLS mode: --tls DIR serves the same routes over https as well, on a second port of its own
("TLS_PORT <n>" on the output, and the number in --tls-port-file when given; the port file of
--port-file is written last, so a test that waits for it finds both), with a certificate for
127.0.0.1 and localhost from DIR, made by make_certs.py when DIR lacks one. A client trusts
DIR/ca.pem (the program: TW_CA_FILE). Requests that came over TLS carry "tls": true in the log.

The accounts (account.py: sign-in, the browser's connect page, account creation and password
reset) keep their state in memory but for the tokens they handed out, which --tokens keeps in a
file across restarts; --mail names the file their letters go to. So do the
account's copies (sync.py: the syncs, feedback and the vendor's messages); the messages read are
kept in the file --inbox-read names, when it is given, so they do not come back after a restart.

The plugin store (plugins.py): its catalogue, feed, the account's plugins and their archives;
--plugins DIR serves DIR/<file> at /plugins/files/<file> before the archives it makes itself.

With --updates DIR (made by make_update.py), "/updates/<file>" serves DIR/<file>, read on every
request; in the manifest corvel_linux.json "{base}" becomes the server's own address.

With --stock DIR, the stock search, the stock clips' files (made by ffmpeg into DIR before the
port file is written), their relay and posters (stock.py).
"""

import argparse
import hashlib
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import account
import cutfold_phrases
import emoji_packs
import fonts
import make_certs
import module_files
import plugins
import cutfold_search
import stock
import sync

HERE = os.path.dirname(os.path.abspath(__file__))


def fixture(name, content_type="application/json"):
    """A handler that answers 200 with the bytes of fixtures/<name>."""

    def handle(req, route):
        name_used = route.get("fixture", name)
        path = os.path.join(req.server.fixtures, name_used)
        with open(path, "rb") as f:
            return 200, content_type, f.read()

    return handle


def query_expansion(req, route):
    """The sound search's query expansion: the lines of fixtures/sfxq.json for the body's "q",
    else a first line other than OK (no expansion)."""
    name = route.get("fixture", "sfxq.json")
    with open(os.path.join(req.server.fixtures, name), encoding="utf-8") as f:
        table = json.load(f)
    try:
        q = json.loads(req.body.decode("utf-8")).get("q", "")
    except (ValueError, AttributeError):
        q = ""
    lines = table.get(q)
    text = "\n".join(lines) + "\n" if isinstance(lines, list) else "NONE\n"
    return 200, "text/plain; charset=utf-8", text.encode("utf-8")


MANIFESTS = {"music": "music.txt", "sfx": "manifest.txt"}


def library_manifest(req, route):
    """The section's manifest with its entity tag; 304 when the request already holds it."""
    kind = (parse_qs(urlsplit(req.path).query).get("kind") or [""])[0]
    if kind not in MANIFESTS:
        return 404, "text/plain", b"not found"
    try:
        with open(os.path.join(req.server.library, MANIFESTS[kind]), "rb") as f:
            data = f.read()
    except OSError:
        return 404, "text/plain", b"not found"
    tag = route.get("etag", '"%s"' % hashlib.sha1(data).hexdigest()[:16])
    headers = {"ETag": tag} if tag is not None else {}
    if tag is not None and req.headers.get("If-None-Match") == tag:
        return 304, None, b"", headers
    return 200, "text/plain; charset=utf-8", data, headers


def library_file(req, route):
    """A file of the server library: /cutfold_lib/<kind>/<file>."""
    parts = urlsplit(req.path).path.split("/")
    if len(parts) != 4 or parts[2] not in MANIFESTS or parts[3] in ("", ".", ".."):
        return 404, "text/plain", b"not found"
    try:
        with open(os.path.join(req.server.library, parts[2], parts[3]), "rb") as f:
            return 200, "application/octet-stream", f.read()
    except OSError:
        return 404, "text/plain", b"not found"


def update_file(req, route):
    """The update manifest and the installers: /updates/<file> from the --updates folder."""
    name = urlsplit(req.path).path[len("/updates/"):]
    root = req.server.updates_dir
    if not root or not name or "/" in name or name in (".", ".."):
        return 404, "text/plain", b"not found"
    try:
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
    except OSError:
        return 404, "text/plain", b"not found"
    if name.endswith(".json"):
        base = "http://127.0.0.1:%d" % req.server.server_address[1]
        return 200, "application/json", data.replace(b"{base}", base.encode())
    return 200, "application/octet-stream", data


# (method, path) -> handler(request, scenario entry of the path) -> (status, type, bytes[, headers])
ROUTES = {
    ("GET", "/health"): fixture("health.json"),
    ("GET", "/updates/latest.json"): fixture("updates_latest.json"),
    ("POST", "/api_corvel_ping.php"): fixture("ok.json"),
    ("POST", "/api_telemetry.php"): fixture("ok.json"),
    ("POST", "/api_corvel_sfxq.php"): query_expansion,
    ("GET", "/api_cutfold_lib.php"): library_manifest,
    ("POST", "/api_cutfold_search.php"): cutfold_search.answer,
    ("POST", "/api_cutfold_phrases.php"): cutfold_phrases.answer,
    ("GET", emoji_packs.PATH): emoji_packs.answer,
    ("GET", "/corvel/fonts/catalog.json"): fonts.catalog,
}
ROUTES.update(account.ROUTES)
ROUTES.update(stock.ROUTES)
ROUTES.update(sync.ROUTES)
ROUTES.update(plugins.ROUTES)

# (method, path prefix) -> handler, for the paths no row of ROUTES names. A handler that
# answers by itself returns None.
PREFIX_ROUTES = [
    ("GET", module_files.PREFIX, module_files.serve),
    ("GET", "/cutfold_lib/", library_file),
    ("GET", fonts.PREFIX, fonts.files),
    ("GET", "/updates/", update_file),
    ("GET", plugins.PREFIX, plugins.files),
] + stock.PREFIX_ROUTES + sync.PREFIX_ROUTES + [("GET", p, sync.site_page) for p in plugins.SITE_PREFIXES]


def route_of(method, path):
    handler = ROUTES.get((method, path))
    if handler is None:
        for m, prefix, h in PREFIX_ROUTES:
            if m == method and path.startswith(prefix):
                return h
    return handler


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes: without this a kept connection waits for the
    # peer's delayed acknowledgement (40 ms) on every answer.
    disable_nagle_algorithm = True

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
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": dict(self.headers.items()), "body": body.decode("utf-8", "replace")}
        if self.server.tls:
            entry["tls"] = True
        line = json.dumps(entry, ensure_ascii=False)
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def send_body(self, data, route):
        cut = route.get("cut_after")
        if cut is not None:
            self.wfile.write(data[:cut])
            self.wfile.flush()
            return self.drop()
        pause = route.get("chunk_ms")
        if not pause:
            self.wfile.write(data)
            return None
        for at in range(0, len(data), 4096):
            self.wfile.write(data[at:at + 4096])
            self.wfile.flush()
            time.sleep(pause / 1000.0)
        return None

    def endless(self):
        """A chunked body of zero bytes until the client goes."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"%x\r\n" % 65536 + bytes(65536) + b"\r\n"
        try:
            while True:
                self.wfile.write(piece)
        except OSError:
            pass

    def answer(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.body = body
        self.record(url, body)
        sc = self.scenario()
        routes = sc.get("routes") or {}
        route = routes.get(url.path + ("?" + url.query if url.query else ""), routes.get(url.path, {}))
        if sc.get("down") or route.get("drop"):
            return self.drop()
        delay = route.get("delay_ms", sc.get("delay_ms"))
        if delay:
            time.sleep(delay / 1000.0)
        if route.get("endless"):
            return self.endless()
        handler = route_of(self.command, url.path)
        headers = {}
        if "status" in route or "body" in route:
            status = route.get("status", 200)
            ctype = route.get("content_type", "application/json")
            data = route.get("body", "").encode("utf-8")
        elif handler is None:
            status, ctype, data = 404, "text/plain", b"not found"
        else:
            answer = handler(self, route)
            if answer is None:
                return None
            status, ctype, data, *more = answer
            headers = more[0] if more else {}
        if route.get("location"):
            headers = {**headers, "Location": route["location"]}
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in headers.items():
            self.send_header(k, v)
        if route.get("no_length"):
            self.close_connection = True
            self.send_header("Connection", "close")
        elif status != 304:
            self.send_header("Content-Length", str(route.get("length", len(data))))
        self.end_headers()
        if status != 304:
            self.send_body(data, route)

    do_GET = answer
    do_POST = answer


class PlainServer(ThreadingHTTPServer):
    """The plain listener. Its backlog takes a burst of a program's calls at once (hundreds that
    a scenario holds), where the library's five would turn some away."""

    request_queue_size = 256


class TlsServer(PlainServer):
    """The https listener: the handshake runs on the connection's own thread, so a client that
    never finishes one holds up no other."""

    context = None

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def serve(cls, port, a, **more):
    srv = cls(("127.0.0.1", port), Handler)
    srv.daemon_threads = True
    srv.fixtures = a.fixtures
    srv.library = a.library or os.path.join(a.fixtures, "cutfold_lib")
    srv.scenario_path = a.scenario
    srv.log_path = a.log
    srv.modules_dir = a.modules
    srv.fonts_dir = a.fonts
    srv.emoji_dir = a.emoji
    srv.updates_dir = a.updates
    srv.stock_dir = a.stock
    srv.plugins_dir = a.plugins
    srv.tls = cls is TlsServer
    for k, v in more.items():
        setattr(srv, k, v)
    return srv


def serve_again(cls, preferred, a, **more):
    """serve() on the port a listener had before, while it is free; else on one the system picks."""
    if preferred:
        try:
            return serve(cls, preferred, a, **more)
        except OSError:
            pass
    return serve(cls, 0, a, **more)


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--prefer-port", type=int, default=0,
                    help="with --port 0: take this port again (a run's last one) when it is free")
    ap.add_argument("--scenario")
    ap.add_argument("--fixtures", default=os.path.join(HERE, "fixtures"))
    ap.add_argument("--library")
    ap.add_argument("--log")
    ap.add_argument("--modules", help="folder of the module files served at /corvel/modules/")
    ap.add_argument("--emoji", help="folder of the emoji packs' item files (made there when missing)")
    ap.add_argument("--fonts", help="folder of font files served before Debian's (fonts.py)")
    ap.add_argument("--tls", metavar="DIR", help="also serve https, with the certificate in DIR")
    ap.add_argument("--tls-port-file")
    ap.add_argument("--prefer-tls-port", type=int, default=0, help="the same for the https listener")
    ap.add_argument("--mail", help="file the accounts' letters go to, one JSON line each")
    ap.add_argument("--updates", help="folder of the update manifest and installers served at /updates/")
    ap.add_argument("--stock", help="folder of the stock clips (stock.py), made there when missing")
    ap.add_argument("--plugins", help="folder of plugin archives served at /plugins/files/ before the built-in ones")
    ap.add_argument("--inbox-read", help="file that keeps which messages each account has read, across restarts")
    ap.add_argument("--tokens", help="file that keeps the tokens the sign-ins handed out, across restarts")
    a = ap.parse_args()
    if a.inbox_read:
        sync.keep_read_marks(a.inbox_read)
    if a.stock:
        stock.make(a.stock, a.fixtures)

    lock = threading.Lock()
    # One set of accounts behind both listeners.
    accounts = account.Accounts(a.mail, a.tokens)
    tls = None
    if a.tls:
        make_certs.make(a.tls)
        TlsServer.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TlsServer.context.load_cert_chain(os.path.join(a.tls, "server.pem"), os.path.join(a.tls, "server.key"))
        tls = serve_again(TlsServer, a.prefer_tls_port, a, log_lock=lock, accounts=accounts)
    if a.port:
        srv = serve(PlainServer, a.port, a, log_lock=lock, accounts=accounts)
    else:
        srv = serve_again(PlainServer, a.prefer_port, a, log_lock=lock, accounts=accounts)
    port = srv.server_address[1]
    # Each listener knows the other's address (routes that name the https one).
    for s in (srv, tls):
        if s:
            s.plain_port = port
            s.tls_port = tls.server_address[1] if tls else None
    if tls:
        threading.Thread(target=tls.serve_forever, daemon=True).start()
        if a.tls_port_file:
            write_port(a.tls_port_file, tls.server_address[1])
        print(f"TLS_PORT {tls.server_address[1]}", flush=True)
    if a.port_file:
        write_port(a.port_file, port)
    print(f"PORT {port}", flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

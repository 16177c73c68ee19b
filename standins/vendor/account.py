"""The vendor's accounts as the program sees them: password sign-in, the browser sign-in's
connect page and code exchange, account creation and password reset by a code sent by mail,
and the usage events' endpoint.

One account is there from the start (DEMO_EMAIL, DEMO_PASSWORD). Mail goes to the file named by
--mail, one JSON line a letter ({"to", "kind", "code"}), so a test or the demo's user can read
the codes. The connect page signs the browser in as the demo account (a scenario's "email" on
the route "/corvel_connect.php" names another) and sends it straight to the program's callback.
A login answer is "OK|<id>|<plan>|<token>|<nickname>|email=<e-mail>"; a failure "code|message".
The tokens handed out are kept in the file --tokens names, when it is given (mode 0600), so a
program signed in before a restart of the server is still known after it.
"""

import hashlib
import json
import os
import secrets
import threading
import time
from urllib.parse import parse_qs, urlsplit

DEMO_EMAIL = "demo@tarnwick.test"
DEMO_PASSWORD = "demo-pass"
DEMO_NICK = "Demo"

CODE_TTL = 15 * 60
RESEND_WAIT = 60
CODE_TRIES = 5


class Accounts:
    def __init__(self, mail_path=None, tokens_path=None):
        self.lock = threading.Lock()
        self.mail_path = mail_path
        self.users = {DEMO_EMAIL: {"password": DEMO_PASSWORD, "nick": DEMO_NICK, "id": 1}}
        self.codes = {}  # (kind, email) -> {"code", "at", "left", "nick", "password"}
        self.browser = {}  # code -> {"challenge", "email", "at"}
        self.tokens = {}  # token handed out by a sign-in -> its e-mail (the plugin store asks)
        self.tokens_path = tokens_path
        if tokens_path:
            try:
                with open(tokens_path, encoding="utf-8") as f:
                    kept = json.load(f)
                self.tokens = {k: v for k, v in kept.items() if isinstance(k, str) and isinstance(v, str)}
            except (OSError, ValueError, AttributeError):
                self.tokens = {}

    def save_tokens(self):
        """Writes the tokens to their file (under the lock): a private temporary one renamed over it."""
        if not self.tokens_path:
            return
        tmp = "%s.%d.tmp" % (self.tokens_path, os.getpid())
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(self.tokens, f)
        os.replace(tmp, self.tokens_path)

    def mail(self, to, kind, code):
        if not self.mail_path:
            return
        with open(self.mail_path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"to": to, "kind": kind, "code": code}, ensure_ascii=False) + "\n")

    def answer_for(self, email):
        u = self.users[email]
        token = "tok-" + secrets.token_hex(12)
        self.tokens[token] = email
        self.save_tokens()
        return f"OK|{u['id']}|free|{token}|{u['nick']}|email={email}"


def accounts(req):
    return req.server.accounts


def form(req):
    fields = parse_qs(req.body.decode("utf-8", "replace"), keep_blank_values=True)
    return {k: v[-1] for k, v in fields.items()}


def text(status, s):
    return status, "text/plain; charset=utf-8", s.encode("utf-8")


def login(req, route):
    """Password sign-in (email, password) or the browser's code exchange (bcode, verifier)."""
    acc = accounts(req)
    f = form(req)
    with acc.lock:
        if "bcode" in f:
            pending = acc.browser.pop(f["bcode"], None)
            if pending is None or time.time() - pending["at"] > CODE_TTL:
                return text(200, "ERROR|Код входа устарел — нажмите кнопку ещё раз")
            if hashlib.sha256(f.get("verifier", "").encode()).hexdigest() != pending["challenge"]:
                return text(200, "ERROR|Вход не подтверждён")
            return text(200, acc.answer_for(pending["email"]))
        email = f.get("email", "").strip().lower()
        u = acc.users.get(email)
        if u is None or u["password"] != f.get("password"):
            return text(200, "ERROR|Неверная почта или пароль")
        return text(200, acc.answer_for(email))


PAGE = """<!doctype html><meta charset="utf-8"><title>Tarnwick</title>
<body style="font-family:sans-serif;background:#111;color:#eee;display:grid;place-items:center;height:90vh">
<h1>{}</h1></body>"""


def connect(req, route):
    """The page the browser sign-in opens: straight back to the program's callback with a
    one-time code; with done=ok or done=fail, the result page."""
    q = {k: v[-1] for k, v in parse_qs(urlsplit(req.path).query).items()}
    if "done" in q:
        title = "Вход выполнен — вернитесь в Corvel" if q["done"] == "ok" else "Не получилось войти"
        return 200, "text/html; charset=utf-8", PAGE.format(title).encode("utf-8")
    port, state, ch = q.get("port", ""), q.get("state", ""), q.get("ch", "")
    if not port.isdigit() or not state or len(ch) != 64:
        return text(400, "bad request")
    acc = accounts(req)
    code = secrets.token_hex(16)
    with acc.lock:
        email = route.get("email", DEMO_EMAIL)
        if email not in acc.users:
            acc.users[email] = {"password": secrets.token_hex(8), "nick": email.split("@")[0], "id": len(acc.users) + 1}
        acc.browser[code] = {"challenge": ch, "email": email, "at": time.time()}
    target = f"http://127.0.0.1:{port}/cb?code={code}&state={state}"
    return 302, None, b"", {"Location": target}


def _fail(code, **more):
    return 200, "application/json", json.dumps({"ok": False, "code": code, **more}).encode()


def _ok():
    return 200, "application/json", b'{"ok":true}'


def _start(acc, kind, email, extra):
    """A new code for the e-mail, unless one went out less than a minute ago."""
    old = acc.codes.get((kind, email))
    if old and time.time() - old["at"] < RESEND_WAIT:
        return _fail("wait", wait=int(RESEND_WAIT - (time.time() - old["at"])) + 1)
    code = "%06d" % secrets.randbelow(1000000)
    acc.codes[(kind, email)] = {"code": code, "at": time.time(), "left": CODE_TRIES, **extra}
    acc.mail(email, kind, code)
    return _ok()


def _check(acc, kind, email, code):
    """The pending entry when the code is right; else a failure answer."""
    entry = acc.codes.get((kind, email))
    if entry is None or time.time() - entry["at"] > CODE_TTL:
        return None, _fail("expired")
    if entry["code"] != code:
        entry["left"] -= 1
        if entry["left"] <= 0:
            del acc.codes[(kind, email)]
            return None, _fail("too_many")
        return None, _fail("bad_code", left=entry["left"])
    del acc.codes[(kind, email)]
    return entry, None


def app_account(req, route):
    acc = accounts(req)
    f = form(req)
    action = f.get("action", "")
    email = f.get("email", "").strip().lower()
    with acc.lock:
        if "@" not in email or "." not in email.split("@")[-1]:
            return _fail("bad_email")
        if action == "register_start":
            nick = f.get("nickname", "")
            if not (3 <= len(nick) <= 15) or not all(c.isascii() and (c.isalnum() or c == "_") for c in nick):
                return _fail("bad_nick")
            if len(f.get("password", "")) < 6:
                return _fail("short_pass")
            if email in acc.users:
                return _fail("taken")
            return _start(acc, "register", email, {"nick": nick, "password": f["password"]})
        if action == "register_confirm":
            entry, bad = _check(acc, "register", email, f.get("code", ""))
            if bad:
                return bad
            acc.users[email] = {"password": entry["password"], "nick": entry["nick"], "id": len(acc.users) + 1}
            return _ok()
        if action == "reset_start":
            if email not in acc.users:
                return _fail("no_user")
            return _start(acc, "reset", email, {})
        if action == "reset_confirm":
            if len(f.get("password", "")) < 6:
                return _fail("short_pass")
            entry, bad = _check(acc, "reset", email, f.get("code", ""))
            if bad:
                return bad
            acc.users[email]["password"] = f["password"]
            return _ok()
    return _fail("server")


def analytics(req, route):
    """The usage events: accepted when the body is a JSON object with an "events" list."""
    try:
        body = json.loads(req.body.decode("utf-8"))
        ok = isinstance(body, dict) and isinstance(body.get("events"), list)
    except ValueError:
        ok = False
    return (200, "application/json", b'{"ok":true}') if ok else (400, "application/json", b'{"ok":false}')


ROUTES = {
    ("POST", "/api_login.php"): login,
    ("GET", "/corvel_connect.php"): connect,
    ("POST", "/api_app_account.php"): app_account,
    ("POST", "/api_analytics.php"): analytics,
}

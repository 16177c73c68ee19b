"""The account's copies kept by the vendor, feedback and the vendor's messages, as the program
sees them.

- /api_sync_presets.php (form: email, token, presets, action): "replace" keeps the list as the
  account's copy; "sync" answers the copy (at first the one fixtures/sync/presets.json gives the
  e-mail). Answers {"status": "success", "presets": [...]}.
- /api_sync_sfx.php (form: email, token, stats): keeps the statistics; answers
  fixtures/sync/sfx.json (new weights and decay).
- /api_sync_metadata.php (form: email, token, data): a layout of some substance is kept as the
  account's copy and answered without one; an empty one ("{}" or "") is answered with the copy
  kept, so a new computer gets the account's layout.
- /api_main_feedback.php (JSON: topic, message, …): fixtures/sync/feedback.json, or a failure
  with an "error" text for a blank topic or message.
- /api_corvel_inbox.php (JSON: action list or read, ids, token): the messages of
  fixtures/sync/inbox.json ("{now}" in "at" is the server's local time now, "{site}" in "text"
  the address the request came to, so links point at this server's own pages) that the account
  has not marked read: the marks are the account's, so a new sign-in finds them (a token no
  sign-in handed out keeps marks of its own). With --inbox-read FILE the marks are kept there
  across restarts.
- GET of the site's own pages (/library/…, /help, and those of the plugin store, plugins.py): a
  short page, what the links of the messages and the plugins page open.

Every one of them wants a token (any text the program has: these routes do not check it against
the sign-ins' tokens);
without one the sync routes answer {"status": "error"}, the inbox {"ok": false}. A scenario's
"body"/"status" for a route answer in their place, as for every route.
"""

import json
import os
import threading
import time
from html import escape
from urllib.parse import urlsplit

from account import accounts, form

HERE = os.path.dirname(os.path.abspath(__file__))


class Copies:
    def __init__(self):
        self.lock = threading.Lock()
        self.presets = {}  # e-mail -> list
        self.stats = {}  # e-mail -> text
        self.layout = {}  # e-mail -> text
        self.read = {}  # account e-mail (or a token no sign-in handed out) -> set of message ids
        self.read_file = None  # where the read marks are kept, when they outlast the server


COPIES = Copies()


def _json(status, obj):
    return status, "application/json", json.dumps(obj, ensure_ascii=False).encode("utf-8")


def _fixture(req, route, name):
    with open(os.path.join(req.server.fixtures, "sync", route.get("fixture", name)), encoding="utf-8") as f:
        return json.load(f)


def _signed(f):
    """The account's e-mail of a sync form, or None without a token."""
    if not f.get("token"):
        return None
    return f.get("email", "").strip().lower()


def presets(req, route):
    f = form(req)
    email = _signed(f)
    if email is None:
        return _json(200, {"status": "error", "message": "not signed in"})
    with COPIES.lock:
        if f.get("action") == "replace":
            try:
                sent = json.loads(f.get("presets", ""))
            except ValueError:
                sent = None
            if not isinstance(sent, list):
                return _json(200, {"status": "error", "message": "bad presets"})
            COPIES.presets[email] = sent
            return _json(200, {"status": "success"})
        if email not in COPIES.presets:
            COPIES.presets[email] = _fixture(req, route, "presets.json").get(email, [])
        return _json(200, {"status": "success", "presets": COPIES.presets[email]})


def sfx(req, route):
    f = form(req)
    email = _signed(f)
    if email is None:
        return _json(200, {"status": "error", "message": "not signed in"})
    with COPIES.lock:
        COPIES.stats[email] = f.get("stats", "")
    return _json(200, _fixture(req, route, "sfx.json"))


def metadata(req, route):
    f = form(req)
    email = _signed(f)
    if email is None:
        return _json(200, {"status": "error", "message": "not signed in"})
    data = f.get("data", "")
    with COPIES.lock:
        if data.strip() in ("", "{}"):
            kept = COPIES.layout.get(email)
            return _json(200, {"status": "success", "data": kept} if kept else {"status": "success"})
        COPIES.layout[email] = data
    return _json(200, {"status": "success", "message": "saved"})


def _body(req):
    try:
        v = json.loads(req.body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return None
    return v if isinstance(v, dict) else None


def feedback(req, route):
    b = _body(req)
    if b is None:
        return _json(400, {"success": False, "error": "Неверный запрос"})
    if not str(b.get("topic", "")).strip() or not str(b.get("message", "")).strip():
        return _json(200, {"success": False, "error": "Пустое сообщение"})
    return _json(200, _fixture(req, route, "feedback.json"))


def keep_read_marks(path):
    """Reads the read marks kept in `path` (a missing or broken file: none) and keeps them there."""
    with COPIES.lock:
        COPIES.read_file = path
        try:
            with open(path, encoding="utf-8") as f:
                kept = json.load(f)
            COPIES.read = {k: set(v) for k, v in kept.items() if isinstance(v, list)}
        except (OSError, ValueError, AttributeError, TypeError):
            COPIES.read = {}


def _save_read_marks():
    if not COPIES.read_file:
        return
    tmp = COPIES.read_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({k: sorted(v) for k, v in COPIES.read.items()}, f)
    os.replace(tmp, COPIES.read_file)


def site(req):
    """The site's address as the request reached it: the listener's scheme, the asked host and port."""
    return f"{'https' if req.server.tls else 'http'}://{req.headers.get('Host') or '127.0.0.1'}"


def _reader(req, token):
    """Whose read marks a token reads: its sign-in's account, else the token itself. Marks an
    earlier server kept under the account's tokens join the account's."""
    acc = accounts(req)
    with acc.lock:
        email = acc.tokens.get(token)
        own = [t for t, e in acc.tokens.items() if e == email] if email else []
    if not email:
        return token
    key = "account:" + email
    for t in own:
        if t in COPIES.read:
            COPIES.read.setdefault(key, set()).update(COPIES.read.pop(t))
    return key


def inbox(req, route):
    b = _body(req)
    token = b.get("token") if b else None
    if not token:
        return _json(200, {"ok": False, "error": "not signed in"})
    with COPIES.lock:
        seen = COPIES.read.setdefault(_reader(req, token), set())
        if b.get("action") == "read":
            ids = b.get("ids")
            if not isinstance(ids, list) or not all(isinstance(i, int) for i in ids):
                return _json(200, {"ok": False, "error": "bad ids"})
            seen.update(ids)
            _save_read_marks()
            return _json(200, {"ok": True})
        if b.get("action") != "list":
            return _json(200, {"ok": False, "error": "bad action"})
        now = time.strftime("%Y-%m-%d %H:%M")
        items = []
        for m in _fixture(req, route, "inbox.json"):
            if m.get("id") in seen:
                continue
            m = dict(m)
            if isinstance(m.get("at"), str):
                m["at"] = m["at"].replace("{now}", now)
            if isinstance(m.get("text"), str):
                m["text"] = m["text"].replace("{site}", site(req))
            items.append(m)
        return _json(200, {"ok": True, "items": items})


SITE_PAGE = """<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Tarnwick</title></head>
<body><h1>Tarnwick</h1><p>Страница сайта: {path}</p></body></html>
"""


def site_page(req, route):
    return 200, "text/html; charset=utf-8", SITE_PAGE.format(path=escape(urlsplit(req.path).path)).encode("utf-8")


ROUTES = {
    ("POST", "/api_sync_presets.php"): presets,
    ("POST", "/api_sync_sfx.php"): sfx,
    ("POST", "/api_sync_metadata.php"): metadata,
    ("POST", "/api_main_feedback.php"): feedback,
    ("POST", "/api_corvel_inbox.php"): inbox,
    ("GET", "/help"): site_page,
}

PREFIX_ROUTES = [("GET", "/library/", site_page)]

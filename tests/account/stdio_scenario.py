"""The account and the telemetry through --stdio against the vendor stand-in: password sign-in
with the token kept sealed, sign-out, the browser sign-in with the browser stand-in (refused
callbacks, cancel), account actions, the usage queue with the server down and back, pings and
their switch, a masked error report, the quit's last event, and a plain token sealed at start,
also when the program quits right after its first answer.

    python3 tests/account/stdio_scenario.py <program>
"""
import json
import os
import re
import socket
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check, failure, wait_until as wait_for  # noqa: E402
from vendor_standin import VendorStandin  # noqa: E402

PING_KEYS = ["token", "hwid", "os", "os_ver", "version", "dev", "session", "visible", "active", "view", "uptime"]
INTERVAL_MS = 400


class Vendor(VendorStandin):
    def __init__(self, tmp):
        self.mail = os.path.join(tmp, "vendor", "mail.txt")
        super().__init__(tmp, ["--mail", self.mail])

    def bodies(self, path):
        return [json.loads(r["body"], object_pairs_hook=list) for r in self.requests(path)]


def start(tmp, vendor, name, extra=None, config=None):
    home = os.path.join(tmp, name)
    env = fresh_env(home)
    env.update({"TW_VENDOR_URL": vendor.url, "TW_PING_INTERVAL_MS": str(INTERVAL_MS),
                "PATH": os.path.join(REPO, "standins", "browser") + os.pathsep + env["PATH"],
                "TW_BROWSER_LOG": os.path.join(home, "browser.log"), "USER": "vidmaker"})
    env.update(extra or {})
    data = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
    if config is not None:
        os.makedirs(data, mode=0o700, exist_ok=True)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump(config, f)
    return Program(sys.argv[1], env), env, data


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def get(url):
    """The status of a GET without following redirects (the browser's first step)."""
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *a, **k):
            return None
    opener = urllib.request.build_opener(NoRedirect, urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=10) as r:
            return r.status, r.headers.get("Location")
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Location")


def password_sign_in(tmp, vendor):
    p, env, data = start(tmp, vendor, "password")
    try:
        vendor.scenario({"routes": {"/api_login.php": {"body": "OK|a|b|secret-7f3| Nick ", "content_type": "text/plain"}}})
        check(p.call("login_user", {"email": "u@example.org", "pass": "pw"}) == "OK|a|b|| Nick ", "the reply without its token")
        cfg = read(os.path.join(data, "config.json"))
        check("secret-7f3" not in cfg and '"license_token":"tw-sealed-1:' in cfg, f"the token sealed: {cfg}")
        check(os.stat(os.path.join(data, "account.key")).st_mode & 0o777 == 0o600, "the key file is 0600")
        check(p.call("get_nickname") == "Nick" and p.call("get_saved_email") == "u@example.org", "nickname and e-mail")
        form = urllib.parse.parse_qs(vendor.requests("/api_login.php")[-1]["body"])
        check(list(form) == ["email", "password", "hwid", "pc_info"] and form["password"] == ["pw"], f"the form {form}")
        # The next ping reads the token afresh.
        wait_for(lambda: any(dict(b).get("token") == "secret-7f3" for b in vendor.bodies("/api_corvel_ping.php")),
                 "a ping with the token")
        # Failure answers pass as they are; nothing changes.
        vendor.scenario({"routes": {"/api_login.php": {"body": "ERROR|Неверный пароль", "content_type": "text/plain"}}})
        check(failure(p, "login_user", {"email": "x@example.org", "pass": "p"}) == "ERROR|Неверный пароль", "a failure answer")
        check(p.call("get_saved_email") == "u@example.org", "a failed sign-in changes nothing")
        # The stand-in's own accounts: the demo account signs in with its token kept back.
        vendor.scenario({})
        r = p.call("login_user", {"email": "demo@tarnwick.test", "pass": "demo-pass"})
        check(re.fullmatch(r"OK\|1\|free\|\|Demo\|email=demo@tarnwick.test", r), r)
        check(p.call("get_nickname") == "Demo", "the demo nickname")
        p.call("logout")
        check(p.call("get_saved_email") is None and p.call("get_nickname") is None, "signed out")
        check('"license_token":null' in read(os.path.join(data, "config.json")), "the token gone")
        check(p.call("get_telemetry_enabled") is True, "telemetry on by default")
    finally:
        p.quit()


def browser_sign_in(tmp, vendor):
    p, env, data = start(tmp, vendor, "browser")
    try:
        vendor.scenario({})
        r = p.call("browser_login", timeout=60)
        check(re.fullmatch(r"OK\|1\|free\|\|Demo\|email=demo@tarnwick.test", r), r)
        check(p.call("get_saved_email") == "demo@tarnwick.test", "the e-mail of the answer")
        done = wait_for(lambda: os.path.exists(env["TW_BROWSER_LOG"] + ".done") and read(env["TW_BROWSER_LOG"] + ".done"),
                        "the browser's last page")
        check(done.strip().endswith("/corvel_connect.php?done=ok 200"), done)
        form = urllib.parse.parse_qs(vendor.requests("/api_login.php")[-1]["body"])
        check(list(form) == ["bcode", "verifier", "hwid", "pc_info"], f"the exchange form {form}")
        p.call("logout")
    finally:
        p.quit()

    # The browser only records: this test plays it, with wrong requests first.
    p, env, data = start(tmp, vendor, "browser-refused", {"TW_BROWSER_MODE": "record"})
    try:
        i = p.next_id
        p.send({"id": i, "cmd": "browser_login", "args": {}})
        p.next_id += 1
        url = wait_for(lambda: os.path.exists(env["TW_BROWSER_LOG"]) and read(env["TW_BROWSER_LOG"]).strip(), "the opened page")
        q = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).items()}
        check(set(q) == {"port", "state", "ch"} and len(q["state"]) == 32 and len(q["ch"]) == 64, url)
        cb = f"http://127.0.0.1:{q['port']}"
        cases = [("/favicon.ico", 404), (f"/cb?code=abc&state={'0' * 32}", 400), ("/cb?code=abc", 400),
                 (f"/cb?code=ab-c&state={q['state']}", 400), (f"/cb?code={'a' * 129}&state={q['state']}", 400),
                 (f"/cb?code=%41&state={q['state']}", 400)]
        for target, status in cases:
            check(get(cb + target)[0] == status, f"{target} → {status}")
        # A Host other than the listener's own is refused.
        req = urllib.request.Request(cb + f"/cb?code=abc&state={q['state']}", headers={"Host": f"localhost:{q['port']}"})
        try:
            urllib.request.build_opener(urllib.request.ProxyHandler({})).open(req, timeout=10)
            raise AssertionError("a foreign Host was served")
        except urllib.error.HTTPError as e:
            check(e.code == 400, f"a foreign Host: {e.code}")
        # Connections that send nothing do not hold up the browser's callback (each costs its
        # short head limit at once, not one after the other).
        idle = [socket.create_connection(("127.0.0.1", int(q["port"]))) for _ in range(40)]
        # The real page: its redirect to the callback, which trades the code and sends the browser on.
        status, loc = get(url)
        check(status == 302 and loc.startswith(cb + "/cb?"), f"{status} {loc}")
        status, loc = get(loc)
        check(status == 302 and loc == vendor.url + "/corvel_connect.php?done=ok", f"{status} {loc}")
        for c in idle:
            c.close()
        with p.cv:
            check(p.cv.wait_for(lambda: i in p.replies, 30), "the browser sign-in's reply")
            check("ok" in p.replies.pop(i), "signed in through the browser")
        # A waiting attempt ends with "cancel": by the cancel command, or by a newer attempt.
        first = p.next_id
        p.send({"id": first, "cmd": "browser_login", "args": {}})
        p.next_id += 1
        wait_for(lambda: len(read(env["TW_BROWSER_LOG"]).split()) == 2, "the second opened page")
        check(p.call("browser_login_cancel") is None, "cancel replies null")
        with p.cv:
            check(p.cv.wait_for(lambda: first in p.replies, 10), "the cancelled attempt's reply")
            check(p.replies.pop(first).get("err") == "cancel", "cancel")
        older = p.next_id
        p.send({"id": older, "cmd": "browser_login", "args": {}})
        p.next_id += 1
        wait_for(lambda: len(read(env["TW_BROWSER_LOG"]).split()) == 3, "the third opened page")
        newer = p.next_id
        p.send({"id": newer, "cmd": "browser_login", "args": {}})
        p.next_id += 1
        with p.cv:
            check(p.cv.wait_for(lambda: older in p.replies, 10), "the older attempt's reply")
            check(p.replies.pop(older).get("err") == "cancel", "the older attempt cancelled")
        p.call("browser_login_cancel")
    finally:
        p.quit()


def account_actions(tmp, vendor):
    p, env, data = start(tmp, vendor, "actions")
    try:
        vendor.scenario({})
        fields = {"email": "new@example.org", "nickname": "new_one", "password": "secret1", "action": "other"}
        check(p.call("account_api", {"action": "register_start", "fields": fields}) == {"ok": True}, "register_start")
        sent = urllib.parse.parse_qs(vendor.requests("/api_app_account.php")[-1]["body"])
        check(sent["action"] == ["register_start"], f"the action argument wins: {sent}")
        code = json.loads(read(vendor.mail).splitlines()[-1])["code"]
        bad = "000000" if code != "000000" else "111111"
        check(p.call("account_api", {"action": "register_confirm", "fields": {"email": "new@example.org", "code": bad}})
              == {"ok": False, "code": "bad_code", "left": 4}, "a wrong code")
        check(p.call("account_api", {"action": "register_confirm", "fields": {"email": "new@example.org", "code": code}})
              == {"ok": True}, "register_confirm")
        check(p.call("login_user", {"email": "new@example.org", "pass": "secret1"}).startswith("OK|"), "the new account signs in")
        # Form encoding of spaces and symbols; a 400 with JSON is a reply; HTML is an error.
        p.call("account_api", {"action": "reset_start", "fields": {"email": "a b&c=d+é"}})
        check("email=a+b%26c%3Dd%2B%C3%A9" in vendor.requests("/api_app_account.php")[-1]["body"], "form encoding")
        vendor.scenario({"routes": {"/api_app_account.php": {"status": 400, "body": '{"ok":false,"code":"server"}'}}})
        check(p.call("account_api", {"action": "x", "fields": {}}) == {"ok": False, "code": "server"}, "a 400 with JSON")
        vendor.scenario({"routes": {"/api_app_account.php": {"body": "<html>", "content_type": "text/html"}}})
        failure(p, "account_api", {"action": "x", "fields": {}})
        check("invalid args" in failure(p, "account_api", {"action": "x", "fields": {"a": 1}}), "fields hold texts only")
    finally:
        p.quit()


def analytics(tmp, vendor):
    vendor.scenario({})
    p, env, data = start(tmp, vendor, "analytics")
    log = os.path.join(data, "app.log")
    try:
        # The start's events delivered, then the server down.
        wait_for(lambda: os.path.exists(log) and "статистика: события → 200" in read(log), "app_open sent")
        vendor.scenario({"down": True})
        before = len(vendor.requests("/api_analytics.php"))
        for i in range(250):
            p.call("log_usage", {"event": " Test_Event ", "payload": str(i)})
        # A failed post of 100 (the ping loop's) follows the threshold's failed one.
        wait_for(lambda: any(len(dict(b)["events"]) == 100 for b in vendor.bodies("/api_analytics.php")[before:]),
                 "a failed post of 100")
        vendor.scenario({})
        mark = len(vendor.requests("/api_analytics.php"))
        wait_for(lambda: sum(len(dict(b)["events"]) for b in vendor.bodies("/api_analytics.php")[mark:]) >= 250,
                 "the queue sent")
        sent = [dict(b)["events"] for b in vendor.bodies("/api_analytics.php")[mark:]]
        other = [dict(ev) for b in sent for ev in b if dict(ev)["event"] != "test_event"]
        check([len(e) for e in sent][:3] == [100, 100, 50], f"batches {[len(e) for e in sent]} {other}")
        payloads = [dict(ev)["payload"] for batch in sent[:3] for ev in batch]
        check(payloads == [str(i) for i in range(250)], "every event once, in order")
        check(all(dict(ev)["event"] == "test_event" for batch in sent[:3] for ev in batch), "names trimmed and lowered")
        keys = [k for k, _ in vendor.bodies("/api_analytics.php")[mark]]
        check(keys == ["hwid", "version", "os", "dev", "session", "token", "events"], f"analytics keys {keys}")
        text = wait_for(lambda: read(log).count("статистика: события → 200") == 2 and read(log), "the 200 line")
        check(text.count("статистика: события → нет связи") == 1, "no connection logged once:\n" + text)
        check(text.count("статистика: события → 200") == 2, "200 logged once after the failure")
        # Pings: eleven keys in this order.
        ping = vendor.bodies("/api_corvel_ping.php")[-1]
        check([k for k, _ in ping] == PING_KEYS, f"ping keys {ping}")
        check(dict(ping)["visible"] is False and dict(ping)["active"] is False, "hidden and idle")
        p.call("usage_touch")
        p.call("log_usage", {"event": "view_open", "payload": "Music-Tab_2"})
        wait_for(lambda: any(dict(b)["active"] and dict(b)["view"] == "usicab_2" for b in vendor.bodies("/api_corvel_ping.php")),
                 "an active ping with the view")
        # Bad names are dropped.
        for name in ["a", "x" * 41, "has-dash", "in ner", "кириллица"]:
            check(p.call("log_usage", {"event": name}) is None, name)
        # An error report: no file name, no home, no user name.
        home = env["HOME"]
        p.call("report_error", {"context": " save_my_preset ", "message": f"cannot open {home}/Music/a.wav for vidmaker\n"})
        rep = wait_for(lambda: vendor.bodies("/api_telemetry.php"), "the error report")[-1]
        check([k for k, _ in rep] == ["hwid", "version", "os", "dev", "session", "error_text", "log_tail"], f"report keys {rep}")
        check(dict(rep)["error_text"] == "[save_my_preset] cannot open <path> for <user>", dict(rep)["error_text"])
        # The switch: off, no more pings and nothing queued.
        p.call("set_telemetry_enabled", {"enabled": False})
        check(p.call("get_telemetry_enabled") is False, "switched off")
        # A cycle under way may still send one; then none for four periods.
        grace = len(vendor.requests("/api_corvel_ping.php")) + 1
        end = time.monotonic() + 4 * INTERVAL_MS / 1000
        while time.monotonic() < end:
            check(len(vendor.requests("/api_corvel_ping.php")) <= grace, "no ping while switched off")
            time.sleep(0.05)
        p.call("log_usage", {"event": "while_off"})
        p.call("set_telemetry_enabled", {"enabled": True})
        wait_for(lambda: len(vendor.requests("/api_corvel_ping.php")) > grace, "pings again")
        check(failure(p, "set_telemetry_enabled", {}).endswith("command set_telemetry_enabled missing required key enabled"),
              "the missing key")
        # The window's own event joins the queue.
        p.call("show_at_mouse", {})
        wait_for(lambda: any(dict(ev)["event"] == "window_open" and dict(ev)["payload"] == "start"
                             for b in vendor.bodies("/api_analytics.php") for ev in dict(b)["events"]), "window_open sent")
        mark = len(vendor.requests("/api_analytics.php"))
    finally:
        p.quit()
    last = vendor.bodies("/api_analytics.php")[mark:]
    names = [dict(ev)["event"] for b in last for ev in dict(b)["events"]]
    check(names and names[-1] == "app_quit" and "while_off" not in names, f"the quit's events {names}")


def sealed_at_start(tmp, vendor):
    p, env, data = start(tmp, vendor, "plain", config={"license_token": "plain-tok", "user_email": "o@example.org"})
    try:
        vendor.scenario({})
        wait_for(lambda: '"license_token":"tw-sealed-1:' in read(os.path.join(data, "config.json")), "the token sealed")
        wait_for(lambda: any(dict(b).get("token") == "plain-tok" for b in vendor.bodies("/api_corvel_ping.php")),
                 "a ping with the old token")
    finally:
        p.quit()


def sealed_before_a_quick_quit(tmp, vendor):
    # One answer, then the quit at once: the token is sealed before the first answer, not by the
    # ping that would come later.
    p, env, data = start(tmp, vendor, "quick", config={"license_token": "plain-quick", "user_email": "q@example.org"})
    try:
        check(p.call("get_saved_email") == "q@example.org", "the first answer")
    finally:
        check(p.quit() == 0, "the quit")
    cfg = read(os.path.join(data, "config.json"))
    check("plain-quick" not in cfg and '"license_token":"tw-sealed-1:' in cfg, f"the token sealed: {cfg}")


def run_steps(steps, only=()):
    """Each step (or those named in only) against one vendor stand-in, in order."""
    with tempfile.TemporaryDirectory() as tmp:
        vendor = Vendor(tmp)
        try:
            for step in steps:
                if only and step.__name__ not in only:
                    continue
                step(tmp, vendor)
                print(f"ok {step.__name__}")
        finally:
            vendor.stop()


def main():
    run_steps((password_sign_in, browser_sign_in, account_actions, analytics, sealed_at_start,
               sealed_before_a_quick_quit))


if __name__ == "__main__":
    main()

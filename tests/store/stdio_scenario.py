"""The plugin store through --stdio against the vendor stand-in in its TLS mode (its catalogue,
feed, the account's plugins and the archives it makes: two bundles in folders, a "../" entry, an
encrypted entry, a RAR file, a redirect to another host) and the editor stand-in's Templates folder:
the catalogue's and the account's answers and their failures, the feed's form, installation with
its registry file and cache copies, the refusals that leave Templates as it was, switching off and
on, and the registry read at once while an installation downloads.

    python3 tests/store/stdio_scenario.py <program>
"""
import hashlib
import io
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from vendor_standin import VendorStandin  # noqa: E402
import checks  # noqa: E402
from checks import check, failure  # noqa: E402


def logged(text, line):
    """Whether the log holds `line` exactly as its own line, after the date and time."""
    return re.search(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] " + re.escape(line) + "$", text, re.M) is not None


KEYS = ["id", "title", "price_ru", "price_en", "image_url", "video_url", "desc_ru", "desc_en", "badge", "buy_url",
        "has_free"]


def err_of(p, cmd, **args):
    return failure(p, cmd, args)


def begin(p, cmd, args):
    """Sends a call without waiting; its id."""
    i = p.next_id
    p.next_id += 1
    p.send({"id": i, "cmd": cmd, "args": args})
    return i


def replied(p, i):
    with p.cv:
        return i in p.replies


def wait_reply(p, i, timeout=120):
    with p.cv:
        if not p.cv.wait_for(lambda: i in p.replies, timeout):
            raise AssertionError(f"no reply to call {i} within {timeout} s")
        return p.replies.pop(i)


def snapshot(folder):
    """Every file below the folder with the digest of its bytes."""
    out = {}
    for root, _, files in os.walk(folder):
        for n in files:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def form_of(request):
    return dict(urllib.parse.parse_qsl(request["body"], keep_blank_values=True))


def catalogue(p, v):
    items = p.call("get_plugins")
    check([list(i) for i in items] == [KEYS] * 3, f"eleven keys in order: {items}")
    check(items[0]["badge"] == "hit" and items[0]["has_free"] is True and items[0]["price_en"] == 19, "a whole entry")
    check(items[1] == {"id": 4, "title": "Tarnwick Swoosh", "price_ru": 0, "price_en": 19, "image_url": None,
                       "video_url": None, "desc_ru": None, "desc_en": None, "badge": None, "buy_url": None,
                       "has_free": False}, f"missing keys filled: {items[1]}")
    check(items[2]["id"] == -1, "a negative id")
    req = v.requests("/api_get_plugins.php")[-1]
    check(req["method"] == "GET" and req["headers"].get("User-Agent") == "TarnwickApp/1.0", "GET with the user agent")
    for body, what in [("[]", None), ('[{"id": 3.0, "title": "x"}]', "id 3.0"), ('[{"id": "3", "title": "x"}]', "id text"),
                       ('[{"id": 3, "title": "x", "price_ru": null}]', "null price"), ('{"items": []}', "an object"),
                       ('[{"id": 3, "title": null}]', "null title"), ('[{"id": 3, "title": "x", "badge": null}]', None)]:
        v.scenario({"routes": {"/api_get_plugins.php": {"body": body}}})
        if what is None:
            got = p.call("get_plugins")
            check(got == [] if body == "[]" else got[0]["badge"] is None, f"{body} -> {got}")
        else:
            check(err_of(p, "get_plugins").startswith("error decoding response body: "), f"{what} fails as a whole")
    v.scenario({"routes": {"/api_get_plugins.php": {"status": 404, "body": "gone"}}})
    check(err_of(p, "get_plugins") == "Server error", "404 is a server error")


def feed(p, v):
    got = p.call("plugins_feed", {"lang": "en"})
    check(got["currency"] == "USD" and got["logged"] is False and len(got["items"]) == 4, "the English feed, signed out")
    check(form_of(v.requests("/api_corvel_plugins.php")[-1]) == {"token": "", "lang": "en"}, "token empty, lang en")
    check(list(form_of(v.requests("/api_corvel_plugins.php")[-1])) == ["token", "lang"], "fields in order")
    for lang in ["EN", "en-US", "", "ru"]:
        p.call("plugins_feed", {"lang": lang})
        check(form_of(v.requests("/api_corvel_plugins.php")[-1])["lang"] == "ru", f"lang {lang!r} sends ru")
    check(err_of(p, "plugins_feed").endswith("command plugins_feed missing required key lang"), "lang is required")
    for route, word in [({"status": 503, "body": "{}"}, "http 503"), ({"body": "oops"}, "bad"), ({"drop": True}, "net")]:
        v.scenario({"routes": {"/api_corvel_plugins.php": route}})
        check(err_of(p, "plugins_feed", lang="ru") == word, f"{route} -> {word}")
    v.scenario({"routes": {"/api_corvel_plugins.php": {"body": "[1,2]"}}})
    check(p.call("plugins_feed", {"lang": "ru"}) == [1, 2], "any JSON passes unchanged")
    v.scenario({})


def my_plugins(p, v):
    before = len(v.requests("/api_my_plugins.php"))
    check(p.call("get_my_plugins", {"email": "   "}) == [], "white space only: []")
    check(len(v.requests("/api_my_plugins.php")) == before, "... without a request")
    check(p.call("get_my_plugins", {"email": " demo@tarnwick.test "}) == [], "signed out: the server gives nothing")
    check(form_of(v.requests("/api_my_plugins.php")[-1]) == {"email": " demo@tarnwick.test ", "token": ""},
          "the e-mail exactly as given, the empty token")
    for status, text in [(404, "Server error 404 Not Found"), (500, "Server error 500 Internal Server Error"),
                         (599, "Server error 599 <unknown status code>")]:
        v.scenario({"routes": {"/api_my_plugins.php": {"status": status, "body": "no"}}})
        check(err_of(p, "get_my_plugins", email="a@b.c") == text, f"status {status}")
    for body in ['[{"id": 1}]', '[{"id": 1, "title": "x", "versions": null}]',
                 '[{"id": 1, "title": "x", "versions": [{"is_latest": null}]}]']:
        v.scenario({"routes": {"/api_my_plugins.php": {"body": body}}})
        check(err_of(p, "get_my_plugins", email="a@b.c").startswith("error decoding response body: "), f"{body} fails")
    v.scenario({"routes": {"/api_my_plugins.php": {"body": '[{"id": 7, "title": "x", "versions": [{}]}]'}}})
    check(p.call("get_my_plugins", {"email": "a@b.c"}) ==
          [{"id": 7, "title": "x", "version": "", "archive_url": "", "image_url": None,
            "versions": [{"version": "", "archive_url": "", "is_latest": False}]}], "defaults at both levels")
    v.scenario({})
    answer = p.call("login_user", {"email": "demo@tarnwick.test", "pass": "demo-pass"})
    check(answer.startswith("OK|"), f"signed in: {answer}")
    mine = p.call("get_my_plugins", {"email": "demo@tarnwick.test"})
    check([list(m) for m in mine] == [["id", "title", "version", "archive_url", "image_url", "versions"]] * 2, "keys")
    check(mine[0]["archive_url"] == v.tls_url + "/plugins/files/glow-1.2.zip" and mine[1]["versions"] == [],
          f"the account's plugins: {mine}")
    check(mine[0]["versions"][1] == {"version": "1.0", "archive_url": v.tls_url + "/plugins/files/glow-1.0.zip",
                                     "is_latest": False}, "a version entry")
    check(form_of(v.requests("/api_my_plugins.php")[-1])["token"].startswith("tok-"), "the token sent")
    check(p.call("plugins_feed", {"lang": "ru"})["logged"] is True, "the feed knows the account")
    return mine


def main(binary):
    tmp = tempfile.mkdtemp(prefix="tw-plugins-")
    v = None
    p = None
    try:
        # A slow archive of the test's own, for the registry read while it downloads.
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        rnd = random.Random(7)
        with zipfile.ZipFile(os.path.join(served, "slow.zip"), "w", zipfile.ZIP_STORED) as z:
            z.writestr("Slow.drfx", bytes(rnd.getrandbits(8) for _ in range(160_000)))
        v = VendorStandin(tmp, ["--plugins", served])
        home = os.path.join(tmp, "home")
        env = fresh_env(home)
        env.update(TW_VENDOR_URL=v.url, TW_CA_FILE=v.ca)
        subprocess.run([os.path.join(REPO, "standins", "editor", "bin", "install")], env=env, check=True)
        data = env["XDG_DATA_HOME"]
        templates = os.path.join(data, "DaVinciResolve", "Fusion", "Templates")
        app = os.path.join(data, "com.quorbel.tarnwickcorvel")
        registry = os.path.join(app, "installed_plugins.json")
        cache = os.path.join(app, "plugin_cache", "12")
        check(os.path.isdir(templates), "the editor's Templates folder")

        p = Program(binary, env)
        check(p.call("get_installed_plugins") == {}, "no registry: an empty object")
        catalogue(p, v)
        feed(p, v)
        mine = my_plugins(p, v)

        # Links planted where part files used to be made, in Templates and in the cache folder,
        # pointing at a file outside them.
        outside = os.path.join(tmp, "outside.txt")
        with open(outside, "w") as f:
            f.write("not a bundle")
        os.makedirs(cache)
        planted = [os.path.join(folder, f".tw_bundle.{n}.part") for folder in (templates, cache) for n in range(32)]
        for link in planted:
            os.symlink(outside, link)

        # Installation of the account's plugin 12 from its https archive.
        files = v.tls_url + "/plugins/files/"
        check(p.call("install_plugin_from_url", {"pluginId": 12, "version": "1.2", "archiveUrl": mine[0]["archive_url"]},
                     timeout=120) is None, "installed")
        with open(outside) as f:
            check(f.read() == "not a bundle", "nothing written through a planted link")
        check(all(os.path.islink(link) for link in planted), "the planted links stay as they were")
        for link in planted:
            os.remove(link)
        check(sorted(os.listdir(templates)) == ["Glow.drfx", "Titles.DRFX"], f"bundles: {os.listdir(templates)}")
        with open(os.path.join(HERE, "installed_plugins.golden.json"), encoding="utf-8") as f:
            golden = f.read()
        with open(registry, encoding="utf-8") as f:
            check(f.read() == golden, "installed_plugins.json equals the golden file")
        check(snapshot(cache) == snapshot(templates), "the cache holds a copy of each")
        with zipfile.ZipFile(os.path.join(templates, "Glow.drfx")) as z:
            check(z.namelist() == ["Edit/Effects/Glow.setting"], "the bundle's own contents")
        check(p.call("scan_installed_drfx") and sorted(p.call("scan_installed_drfx")) == ["Glow.drfx", "Titles.DRFX"],
              "the scan lists them")
        req = v.requests("/plugins/files/glow-1.2.zip")[-1]
        check(req.get("tls") is True and "token" not in req["query"], "over https, no token")
        log = os.path.join(app, "app.log")
        with open(log, encoding="utf-8") as f:
            text = f.read()
        check(logged(text, "Установлен плагин .drfx: Glow.drfx") and logged(text, "Установлен плагин .drfx: Titles.DRFX"),
              "logged")

        # Refusals: nothing of Templates changes, the registry neither.
        before = snapshot(templates)
        asked = len(v.requests("/plugins/files/glow-1.2.zip"))
        for url in [v.url + "/plugins/files/glow-1.2.zip", "https://localhost:" + v.tls_url.rsplit(":", 1)[1] + "/x.zip",
                    "https://127.0.0.1.evil.test/x.zip", "https://x127.0.0.1/x.zip", "not an address"]:
            check(err_of(p, "install_plugin_from_url", pluginId=12, version="9", archiveUrl=url) ==
                  "Неверная ссылка на архив плагина", f"refused address {url}")
        check(len(v.requests("/plugins/files/glow-1.2.zip")) == asked, "... without a request")
        for name, start in [("moved.zip", "a redirect the client does not follow: https://localhost:"),
                            ("locked.zip", "No password provided"),
                            ("legacy.zip", "Архив в формате RAR не поддерживается."),
                            ("nothing.zip", "Не удалось скачать архив (HTTP 404 Not Found)")]:
            got = err_of(p, "install_plugin_from_url", pluginId=13, version="1", archiveUrl=files + name)
            check(got.startswith(start), f"{name}: {got}")
            check(snapshot(templates) == before, f"{name} leaves Templates as it was")
        check(len(v.requests("/plugins/files/glow-1.2.zip")) == asked, "the redirect was not followed")
        with open(registry, encoding="utf-8") as f:
            check(f.read() == golden, "the registry is unchanged")

        # A "../" entry lands in Templates itself, nothing above it.
        above = snapshot(os.path.dirname(templates))
        check(p.call("install_plugin_from_url", {"pluginId": 14, "version": "1", "archiveUrl": files + "escape.zip"})
              is None, "the archive with ../ entries")
        check(sorted(os.listdir(templates)) == ["Escape.drfx", "Glow.drfx", "Titles.DRFX"], "Escape.drfx in Templates")
        after = snapshot(os.path.dirname(templates))
        check(set(after) - set(above) == {"Templates/Escape.drfx"}, f"nothing else: {set(after) - set(above)}")

        # Off and on.
        check(p.call("set_plugin_enabled", {"pluginId": 12, "enabled": False}) is None, "switched off")
        check(sorted(os.listdir(templates)) == ["Escape.drfx"] and sorted(os.listdir(cache)) == ["Glow.drfx", "Titles.DRFX"],
              "the bundles moved to plugin_cache/12")
        check(p.call("get_installed_plugins")["12"]["enabled"] is False, "recorded off")
        with open(log, encoding="utf-8") as f:
            check(logged(f.read(), "Плагин 12 выключен"), "the switched-off line")
        check(p.call("set_plugin_enabled", {"pluginId": 12, "enabled": False}) is None, "off again: nothing to do")
        check(p.call("set_plugin_enabled", {"pluginId": 12, "enabled": True}) is None, "switched on")
        check(sorted(os.listdir(templates)) == ["Escape.drfx", "Glow.drfx", "Titles.DRFX"], "back in Templates")
        check(snapshot(cache) == {k: v2 for k, v2 in snapshot(templates).items() if k != "Escape.drfx"}, "cache kept")
        with open(log, encoding="utf-8") as f:
            check(logged(f.read(), "Плагин 12 включён"), "the switched-on line")
        check(err_of(p, "set_plugin_enabled", pluginId=99, enabled=False) == "Плагин не установлен через приложение",
              "an id the registry does not have")

        # Version 1.0 over 1.2: the record replaced, 1.2's other bundle left where it is.
        check(p.call("install_plugin_from_url", {"pluginId": 12, "version": "1.0",
                                                 "archiveUrl": mine[0]["versions"][1]["archive_url"]}) is None, "1.0")
        rec = p.call("get_installed_plugins")["12"]
        check(rec == {"version": "1.0", "enabled": True, "drfx_files": ["Glow.drfx", "Old.drfx"]}, f"replaced: {rec}")
        check("Titles.DRFX" in os.listdir(templates), "the older bundle stays")

        # While a slow archive downloads, the registry answers.
        v.scenario({"routes": {"/plugins/files/slow.zip": {"chunk_ms": 80}}})
        slow = begin(p, "install_plugin_from_url", {"pluginId": 20, "version": "1", "archiveUrl": files + "slow.zip"})
        end = time.monotonic() + 30
        while not v.requests("/plugins/files/slow.zip") and time.monotonic() < end:
            time.sleep(0.02)
        check(v.requests("/plugins/files/slow.zip"), "the slow download began")
        quick = begin(p, "get_installed_plugins", {})
        got = wait_reply(p, quick, timeout=30)
        check(not replied(p, slow), "get_installed_plugins answered while the archive was still coming")
        check("20" not in got["ok"] and "12" in got["ok"], "the registry as it was")
        check(wait_reply(p, slow)["ok"] is None and "Slow.drfx" in os.listdir(templates), "then the slow one installed")
        v.scenario({})

        # Archives come to a part file of the user's private folder, never into memory: one
        # announced larger than the limit is refused before its body, and an endless one on a
        # disk that fills leaves no part behind and the program small.
        downloads = os.path.join(env["XDG_RUNTIME_DIR"], "tarnwick-corvel", "downloads")
        before = snapshot(templates)
        v.scenario({"routes": {"/plugins/files/huge.zip": {"status": 200, "body": "PK", "length": 5 << 30}}})
        got = err_of(p, "install_plugin_from_url", pluginId=21, version="1", archiveUrl=files + "huge.zip")
        check(got == "Слишком большой архив плагина (больше 1 ГБ)", got)
        p.kill()
        v.scenario({"routes": {"/plugins/files/endless.zip": {"endless": True}}})
        limit = 64 << 20

        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        p = Program(binary, env, preexec_fn=small_disk)
        got = err_of(p, "install_plugin_from_url", pluginId=22, version="1", archiveUrl=files + "endless.zip")
        check("File too large" in got, got)
        with open(f"/proc/{p.proc.pid}/status") as f:
            peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) * 1024
        print(f"peak resident size after an endless archive: {peak / 2**20:.0f} MiB")
        check(peak < 256 << 20, f"the program stayed small: {peak} bytes at its peak")
        check(os.listdir(downloads) == [], f"no part left: {os.listdir(downloads)}")
        check(snapshot(templates) == before, "Templates as it was")
        v.scenario({})

        # An unreadable registry is kept aside, not overwritten.
        with open(registry, "w") as f:
            f.write('{"12": {"version": "1", "enabled": true, "enabled": false}}')
        check(p.call("get_installed_plugins") == {}, "a record with a repeated key: empty")
        check(os.path.exists(registry + ".bad"), "kept aside")
        print(f"store stdio scenario: {checks.passed} checks passed")
    finally:
        if p:
            p.kill()
        if v:
            v.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])

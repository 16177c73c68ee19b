"""Stock clips through --stdio against the vendor stand-in in its TLS mode (its https listener is
both the stock CDN, as localhost, and the vendor's relay, as 127.0.0.1): the search's form, a
download cut off and continued with a range, the CDN down in auto with the relay finishing the
file, redirects off https refused, the part file's edge answers (416, a wrong range, an HTML page,
an empty body), a body without a length short of the stock site's size or past it, names taken
and busy ids, the route setting, and a preparation with the preview service that a second call
answers without a request."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402
from checks import check, wait_until as wait_for  # noqa: E402

BIN = sys.argv[1]
ENGINE = os.path.join(os.path.dirname(BIN), "standins", "cfhelper", "cfhelper")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Vendor:
    def __init__(self, tmp):
        self.log = os.path.join(tmp, "vendor.log")
        self.scenario_path = os.path.join(tmp, "scenario.json")
        self.stock = os.path.join(tmp, "stock")
        self.scenario({})
        port_file, tls_file = os.path.join(tmp, "port"), os.path.join(tmp, "tls.port")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--port-file", port_file,
             "--tls", os.path.join(tmp, "tls"), "--tls-port-file", tls_file, "--stock", self.stock,
             "--scenario", self.scenario_path, "--log", self.log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file), "the vendor stand-in", 120)
        self.port = int(open(port_file).read())
        self.tls = int(open(tls_file).read())
        self.ca = os.path.join(tmp, "tls", "ca.pem")

    def scenario(self, sc):
        with open(self.scenario_path + ".tmp", "w") as f:
            json.dump(sc, f)
        os.replace(self.scenario_path + ".tmp", self.scenario_path)

    def requests(self, path=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [r for r in map(json.loads, f) if path is None or r["path"] == path]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def failure(p, cmd, args, timeout=120):
    try:
        v = p.call(cmd, args, timeout=timeout)
    except CallFailed as e:
        return str(e)
    raise AssertionError(f"{cmd} {args} answered {v}")


def main():
    tmp = tempfile.mkdtemp(prefix="tw-stock-")
    vendor = Vendor(tmp)
    home = os.path.join(tmp, "home")
    env = fresh_env(home)
    env.update(TW_VENDOR_URL=f"http://127.0.0.1:{vendor.port}", TW_CA_FILE=vendor.ca,
               TW_STOCK_CDN_URL=f"https://localhost:{vendor.tls}")
    root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
    app = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
    subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, ENGINE], check=True,
                   stderr=subprocess.DEVNULL)
    applog = lambda: open(os.path.join(app, "app.log"), encoding="utf-8").read() if os.path.exists(os.path.join(app, "app.log")) else ""
    p = Program(BIN, env)
    try:
        # ---- the search ----
        r = p.call("footage_stock_search", {"q": "взрыв", "page": 1, "order": "popular"})
        check(r["ok"] is False and r["err"], f"not signed in: the server's answer as it is: {r}")
        first = vendor.requests("/api_corvel_stock.php")[-1]
        check(urllib.parse.parse_qs(first["body"], keep_blank_values=True)["token"] == [""], "an empty token is sent")

        p.call("login_user", {"email": "demo@tarnwick.test", "pass": "demo-pass"})
        r = p.call("footage_stock_search", {"q": "огонь", "page": 99, "order": "LATEST"})
        req = vendor.requests("/api_corvel_stock.php")[-1]
        form = urllib.parse.parse_qs(req["body"], keep_blank_values=True)
        check(req["method"] == "POST" and req["query"] == "", f"a POST with nothing in the address: {req}")
        check([k for k, _ in urllib.parse.parse_qsl(req["body"], keep_blank_values=True)] == ["q", "page", "order", "token"],
              "the four fields in order")
        check(form["q"] == ["огонь"] and form["page"] == ["13"] and form["order"] == ["popular"], f"the form: {form}")
        token = form["token"][0]
        check(token.startswith("tok-"), "the account's token")
        check(all(token not in v for v in req["headers"].values()), "the token in no header")
        check(req["headers"]["User-Agent"] == "TarnwickApp/1.0", "the program's user agent")
        check(r["ok"] is True and r["total"] == 22 and r["items"] == [], f"page 13 of 22 hits is empty: {r}")
        r = p.call("footage_stock_search", {"q": "взрыв", "page": 0, "order": "latest"})
        check(r["total"] == 16 and len(r["items"]) == 12 and r["items"][0]["pxid"] == 116, "page 1, newest first")
        form = urllib.parse.parse_qs(vendor.requests("/api_corvel_stock.php")[-1]["body"])
        check(form["page"] == ["1"] and form["order"] == ["latest"], "page 0 is sent as 1")
        items = {it["pxid"]: it for it in p.call("footage_stock_search", {"q": "взрыв", "page": 1, "order": ""})["items"]}
        items.update({it["pxid"]: it for it in p.call("footage_stock_search", {"q": "fire", "page": 2, "order": ""})["items"]})

        vendor.scenario({"routes": {"/api_corvel_stock.php": {"status": 500, "body": "<html>oops</html>", "content_type": "text/html"}}})
        check(failure(p, "footage_stock_search", {"q": "x", "page": 1, "order": ""}) == "Стоки не отвечают — попробуйте позже",
              "an HTML error page")
        vendor.scenario({"routes": {"/api_corvel_stock.php": {"status": 403, "body": '{"ok":false,"err":"Лимит"}'}}})
        check(p.call("footage_stock_search", {"q": "x", "page": 1, "order": ""}) == {"ok": False, "err": "Лимит"},
              "an error status with a JSON body is the answer")
        vendor.scenario({"down": True})
        check(failure(p, "footage_stock_search", {"q": "x", "page": 1, "order": ""}) == "Стоки не отвечают — проверьте интернет",
              "no answer")
        vendor.scenario({})
        check("missing required key" in failure(p, "footage_stock_search", {"q": "x", "order": ""}), "page is required")

        # ---- the checks before a download ----
        blast = items[101]["dl"]
        check(blast["url"].startswith(f"https://localhost:{vendor.tls}/video/blast.mp4"), f"a CDN link: {blast}")
        for bad in ({"id": "px.1", "url": blast["url"]}, {"id": "x" * 41, "url": blast["url"]},
                    {"id": "", "url": blast["url"]},
                    {"id": "px1", "url": blast["url"].replace("https:", "http:")},
                    {"id": "px1", "url": f"https://example.org/video/blast.mp4"}):
            check(failure(p, "footage_stock_dl", {**bad, "name": "x", "size": 1}) == "bad_url", f"refused: {bad}")
            check(failure(p, "footage_stock_prep", bad) == "bad_url", f"refused too: {bad}")

        # ---- cut at 300 KB, then continued ----
        src = os.path.join(vendor.stock, "blast.mp4")
        vendor.scenario({"routes": {"/video/blast.mp4": {"cut_after": 307200}}})
        mark = p.mark()
        args = {"id": "px1", "url": blast["url"], "name": "explosion fire burst.mp4", "size": blast["size"]}
        err = failure(p, "footage_stock_dl", args)
        check(err == "Связь оборвалась — попробуйте ещё раз", f"the cut: {err}")
        end = p.wait_event("footage-stock-dl", lambda e: e["done"], since=mark)
        check(end == {"id": "px1", "got": 0, "total": blast["size"], "done": True, "err": err}, f"the failure's end: {end}")
        check("footage: скачивание стока px1 — Связь оборвалась — попробуйте ещё раз" in applog(), "logged")
        check("напрямую не вышло" not in applog(), "a CDN link has no second road")
        docs_stock = os.path.join(home, "Documents", "Tarnwick_Exports", "Footage", "Со стоков")
        part = os.path.join(docs_stock, ".px1.part")
        check(os.path.getsize(part) == 307200, "the part keeps what came")

        vendor.scenario({})
        mark = p.mark()
        n = len(vendor.requests("/video/blast.mp4"))
        path = p.call("footage_stock_dl", args, timeout=120)
        check(path == os.path.join(docs_stock, "explosion fire burst.mp4"), f"the file: {path}")
        asked = vendor.requests("/video/blast.mp4")[n:]
        check(len(asked) == 1 and asked[0]["headers"].get("Range") == "bytes=307200-" and asked[0]["tls"],
              f"the rest asked for over TLS: {asked}")
        check(asked[0]["headers"]["User-Agent"] == "Tarnwick Corvel", "the direct road's user agent")
        check(sha(path) == sha(src) and not os.path.exists(part), "the whole file, the part gone")
        evs = p.events_named("footage-stock-dl", since=mark)
        check(evs[-1] == {"id": "px1", "got": blast["size"], "total": blast["size"], "done": True, "err": ""}, f"the end: {evs[-1]}")
        check(all(e["got"] > 307200 and e["total"] == blast["size"] for e in evs[:-1]) and evs[:-1], "progress from the part on")
        wait_for(lambda: any(i["path"] == path for i in p.call("footage_items")), "the file becomes a footage item")
        check(any(s["path"] == docs_stock for s in p.call("footage_state")["sources"]), "the stock folder is a source")

        # The same name and size: the clip is there already; another size takes the next name.
        n = len(vendor.requests())
        check(p.call("footage_stock_dl", args) == path and len(vendor.requests()) == n, "no download for a present clip")
        check(p.call("footage_stock_dl", {**args, "size": 0}, timeout=120) == os.path.join(docs_stock, "explosion fire burst 2.mp4"),
              "size 0: the next name")

        # ---- auto, the CDN down: the relay finishes it ----
        relay = items[102]["dl"]
        check("/corvel_stock_file.php?p=" in relay["url"] and relay["url"].startswith(f"https://127.0.0.1:{vendor.tls}/"),
              f"a relay link: {relay}")
        vendor.scenario({"routes": {"/video/blast.mp4": {"drop": True}}})
        mark = p.mark()
        path = p.call("footage_stock_dl", {"id": "px2", "url": relay["url"], "name": "", "size": relay["size"]}, timeout=120)
        check(path == os.path.join(docs_stock, "px2.mp4") and sha(path) == sha(src), f"through the relay: {path}")
        check("footage: напрямую не вышло (Нет связи — проверьте интернет) — через Tarnwick" in applog(), "the fallback logged")
        check("footage: Pixabay напрямую — нет" in applog(), "the direct road noted as blocked")
        check(p.wait_event("footage-state", lambda s: s["stock_direct"] is False, since=mark), "the page hears of it")
        last = vendor.requests("/corvel_stock_file.php")[-1]
        check(last["headers"]["User-Agent"] == "TarnwickApp/1.0", "the vendor road's user agent")
        # Blocked: auto goes straight to the relay.
        n = len(vendor.requests("/video/blast.mp4"))
        p.call("footage_stock_dl", {"id": "px4", "url": relay["url"], "name": "Другой", "size": relay["size"]}, timeout=120)
        check(len(vendor.requests("/video/blast.mp4")) == n, "no CDN request once it is blocked")

        # ---- redirects off https, or off the stock hosts, are refused ----
        p.call("footage_set_stock_route", {"route": "direct"})
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 302,
                                                         "location": f"http://localhost:{vendor.port}/video/blast.mp4"}}})
        n = len([r for r in vendor.requests("/video/blast.mp4") if not r.get("tls")])
        err = failure(p, "footage_stock_dl", {"id": "px3", "url": blast["url"], "name": "r", "size": 1})
        check(err == "Сток не отдал файл (302)", f"a redirect to http: {err}")
        check(len([r for r in vendor.requests("/video/blast.mp4") if not r.get("tls")]) == n, "never followed")
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 302, "location": "https://example.org/x.mp4"}}})
        check(failure(p, "footage_stock_dl", {"id": "px3", "url": blast["url"], "name": "r", "size": 1}) == "Сток не отдал файл (302)",
              "a redirect to another host")
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 302, "location": relay["url"]}}})
        check(sha(p.call("footage_stock_dl", {"id": "px3", "url": blast["url"], "name": "r", "size": blast["size"]}, timeout=120)) == sha(src),
              "a redirect to the vendor's relay is followed")

        # ---- the part file's edge answers ----
        def part_of(i, data):
            with open(os.path.join(docs_stock, f".{i}.part"), "wb") as f:
                f.write(data)
        whole = open(src, "rb").read()
        vendor.scenario({})
        part_of("px5", whole)
        n = len(vendor.requests("/video/blast.mp4"))
        got = p.call("footage_stock_dl", {"id": "px5", "url": blast["url"], "name": "e416", "size": 0}, timeout=120)
        check(sha(got) == sha(src) and len(vendor.requests("/video/blast.mp4")) == n + 1, "a 416 at the whole length: done")
        part_of("px6", whole + b"junk")
        got = p.call("footage_stock_dl", {"id": "px6", "url": blast["url"], "name": "e416b", "size": 0}, timeout=120)
        asked = vendor.requests("/video/blast.mp4")[-2:]
        check(sha(got) == sha(src) and "Range" not in asked[1]["headers"], "a longer part starts again from 0")
        vendor.scenario({"routes": {"/video/blast.mp4": {"range_from": 1000}}})
        part_of("px7", whole[:5000])
        got = p.call("footage_stock_dl", {"id": "px7", "url": blast["url"], "name": "shift", "size": 0}, timeout=120)
        check(sha(got) == sha(src), "a range from elsewhere is not appended: the file starts again")
        vendor.scenario({"routes": {"/video/blast.mp4": {"ignore_range": True}}})
        part_of("px8", b"x" * 1000)
        check(sha(p.call("footage_stock_dl", {"id": "px8", "url": blast["url"], "name": "whole", "size": 0}, timeout=120)) == sha(src),
              "a 200 to a range rewrites the part")
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 200, "body": "<html></html>",
                                                         "content_type": "Text/HTML; charset=utf-8"}}})
        check(failure(p, "footage_stock_dl", {"id": "px9", "url": blast["url"], "name": "h", "size": 5}) == "Сток отдал страницу вместо файла",
              "a web page")
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 200, "body": "", "content_type": "video/mp4"}}})
        check(failure(p, "footage_stock_dl", {"id": "px9", "url": blast["url"], "name": "h", "size": 5}) == "Файл скачался не целиком",
              "an empty body")
        vendor.scenario({"routes": {"/video/blast.mp4": {"status": 404, "body": "no"}}})
        check(failure(p, "footage_stock_dl", {"id": "px9", "url": blast["url"], "name": "h", "size": 5}) == "Сток не отдал файл (404)",
              "a status of its own")

        # ---- no length, and the stock site's size is not the file's ----
        for i, (what, route) in enumerate((("a 416 at the end", {}), ("an empty 206 at the end", {"past_end": "empty"}))):
            vendor.scenario({"routes": {"/video/blast.mp4": {"no_length": True, **route}}})
            n = len(vendor.requests("/video/blast.mp4"))
            got = p.call("footage_stock_dl", {"id": f"px1{i}", "url": blast["url"], "name": f"nolen{i}",
                                              "size": blast["size"] + 50000}, timeout=120)
            asked = vendor.requests("/video/blast.mp4")[n:]
            check(sha(got) == sha(src), f"{what}: the file is whole")
            check([a["headers"].get("Range") for a in asked] == [None, f"bytes={len(whole)}-"],
                  f"{what}: the end asked about with a range: {asked}")
        larger = "Файл больше, чем указал сток"
        for what, route in (("a length past the size", {}), ("a body past the size", {"no_length": True})):
            vendor.scenario({"routes": {"/video/blast.mp4": route}})
            err = failure(p, "footage_stock_dl", {"id": "px12", "url": blast["url"], "name": "big", "size": len(whole) // 4})
            check(err == larger, f"{what}: {err}")
            check(not os.path.exists(os.path.join(docs_stock, ".px12.part")), f"{what}: nothing of it kept")

        # ---- one download of an id at a time ----
        vendor.scenario({"routes": {"/video/flame.mp4": {"chunk_ms": 5}}})
        flame = items[201]["dl"]
        slow = p.next_id
        p.next_id += 1
        p.send({"id": slow, "cmd": "footage_stock_dl", "args": {"id": "px201", "url": flame["url"], "name": "Пламя", "size": flame["size"]}})
        p.wait_event("footage-stock-dl", lambda e: e["id"] == "px201" and not e["done"], timeout=60)
        check(failure(p, "footage_stock_dl", {"id": "px201", "url": flame["url"], "name": "Пламя", "size": flame["size"]}) == "busy",
              "the same id while it runs")
        with p.cv:
            check(p.cv.wait_for(lambda: slow in p.replies, 120), "the slow download ends")
            done = p.replies.pop(slow)
        check(done.get("ok", "").endswith("Пламя.mp4"), f"it finished: {done}")
        vendor.scenario({})
        check(p.call("footage_stock_dl", {"id": "px201", "url": flame["url"], "name": "Пламя", "size": flame["size"]}).endswith("Пламя.mp4"),
              "once it has ended the id is taken again")

        # ---- the route setting ----
        for given, stored in (("Direct", "auto"), ("TARNWICK", "auto"), ("tarnwick", "tarnwick"), ("direct", "direct"), ("", "auto")):
            st = p.call("footage_set_stock_route", {"route": given})
            check(st["stock_route"] == stored, f"{given!r} is stored as {stored}")
        with open(os.path.join(app, "footage.json"), encoding="utf-8") as f:
            check(json.load(f)["stock_route"] == "auto", "kept in footage.json")
        check("missing required key" in failure(p, "footage_set_stock_route", {}), "route is required")

        # ---- a preparation, then the same without a request ----
        med = items[105]["v"]["medium"]
        item = p.call("footage_stock_prep", {"id": "px105", "url": med["url"]}, timeout=300)
        check(item["id"] == "px105" and item["ready"] and item["poster"] and os.path.exists(item["poster"]), f"a poster: {item}")
        check(item["scrub"] and os.path.exists(item["scrub"]["sheet"]), "a scrub sheet")
        check(item["path"].endswith(os.path.join("footage_cache", "stock", "px105.mp4")) and sha(item["path"]) == sha(src),
              f"the clip in the cache: {item['path']}")
        check(item["w"] == 1280 and item["h"] == 720 and item["source"] == "", "the clip's facts")
        n = len(vendor.requests())
        service_log = os.path.join(root, "footage.log")
        before = open(service_log, encoding="utf-8").read() if os.path.exists(service_log) else ""
        check(p.call("footage_stock_prep", {"id": "px105", "url": med["url"]}) == item and len(vendor.requests()) == n,
              "a second preparation asks nothing")
        after = open(service_log, encoding="utf-8").read() if os.path.exists(service_log) else ""
        check(after == before, "nor the preview service")
        check(not any(i["id"] == "px105" for i in p.call("footage_items")), "a prepared clip is no library item")
        # Two preparations of one id at once share one run: one download.
        n = len(vendor.requests())
        ids = []
        for _ in range(2):
            ids.append(p.next_id)
            p.send({"id": p.next_id, "cmd": "footage_stock_prep", "args": {"id": "px107", "url": items[107]["v"]["medium"]["url"]}})
            p.next_id += 1
        with p.cv:
            check(p.cv.wait_for(lambda: all(i in p.replies for i in ids), 300), "both answered")
            a, b = (p.replies.pop(i) for i in ids)
        check("ok" in a and a["ok"] == b.get("ok"), f"the same answer: {a} {b}")
        check(len([r for r in vendor.requests()[n:] if r["path"] in ("/video/blast.mp4", "/corvel_stock_file.php")]) == 1,
              "one download for both")
        print("stock scenario: ok")
    finally:
        p.quit()
        vendor.stop()


if __name__ == "__main__":
    main()

"""The emoji commands through --stdio against the vendor stand-in and the helper engine stand-in:
the pack cache and the server's failures, item files and their checks, renders with progress,
their output cache, and renderers that fail or die mid-render."""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402

BIN = sys.argv[1]
CFHELPER = os.path.join(os.path.dirname(BIN), "standins", "cfhelper", "cfhelper")
EP = "/api_corvel_emoji.php"


def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)


def err_of(prog, cmd, args):
    try:
        got = prog.call(cmd, args)
    except CallFailed as e:
        return str(e)
    sys.exit(f"FAIL: {cmd} {args} should fail, got {str(got)[:200]}")


class Vendor:
    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "vendor")
        os.makedirs(self.dir)
        self.scenario_path = os.path.join(self.dir, "scenario.json")
        self.log = os.path.join(self.dir, "requests.log")
        self.port_file = os.path.join(self.dir, "port")
        self.scenario({})
        self.start()

    def start(self):
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.proc = subprocess.Popen([sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"),
                                      "--port-file", self.port_file, "--scenario", self.scenario_path,
                                      "--log", self.log, "--emoji", os.path.join(self.dir, "emoji")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while not os.path.exists(self.port_file):
            check(time.monotonic() < end, "the vendor stand-in did not start")
            time.sleep(0.02)
        self.url = "http://127.0.0.1:" + open(self.port_file).read().strip()

    def scenario(self, routes):
        tmp = self.scenario_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"routes": routes}, f)
        os.replace(tmp, self.scenario_path)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        return [json.loads(line) for line in open(self.log, encoding="utf-8")]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,pix_fmt:format=duration", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    j = json.loads(out)
    s = j["streams"][0]
    return s["width"], s["height"], s["pix_fmt"], float(j["format"].get("duration", 0))


def main():
    tmp = tempfile.mkdtemp(prefix="tw-emoji-")
    env = fresh_env(tmp)
    vendor = Vendor(tmp)
    env["TW_VENDOR_URL"] = vendor.url
    data = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
    emoji = os.path.join(data, "emoji")
    subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), data, CFHELPER],
                   check=True, stderr=subprocess.DEVNULL)
    prog = Program(BIN, env)
    try:
        # ---- catalogue and packs ----
        vendor.scenario({EP + "?a=catalog": {"status": 404, "content_type": "text/html",
                                             "body": "<html><body>Not Found</body></html>"}})
        check(err_of(prog, "emoji_catalog", {}) == "http_404", "an HTML 404 is http_404")
        vendor.scenario({EP + "?a=catalog": {"status": 200, "content_type": "text/html", "body": "<html>"}})
        check(err_of(prog, "emoji_catalog", {}) == "server", "a 200 with HTML is server")
        vendor.scenario({EP + "?a=catalog": {"status": 500, "body": '{"packs": []}'}})
        check(prog.call("emoji_catalog") == {"packs": []}, "a JSON 500 without an error is passed on")
        vendor.scenario({EP + "?a=catalog": {"body": '{"error": null, "packs": []}'}})
        check(prog.call("emoji_catalog") == {"error": None, "packs": []}, "an error of null is an answer")
        vendor.scenario({})
        cat = prog.call("emoji_catalog")
        check([p["name"] for p in cat["packs"]] == ["CorvelFire", "CorvelStickers", "CorvelMono"], str(cat)[:200])
        with open(os.path.join(emoji, "packs", "_catalog.json"), encoding="utf-8") as f:
            check(json.load(f) == cat, "the catalogue is cached")
        vendor.scenario({EP + "?a=catalog": {"body": '{"error": "maintenance"}'}})
        check(prog.call("emoji_catalog") == cat, "the cache wins over a failure")

        for bad in ("a", "1abc", "ab-c", "x" * 65):
            check(err_of(prog, "emoji_pack", {"name": bad}) == "bad_name", bad)
        before = len(vendor.requests())
        pack = prog.call("emoji_pack", {"name": "MyPack"})
        asked = vendor.requests()[before:]
        check(len(asked) == 1 and asked[0]["query"] == "a=pack&name=MyPack", str(asked))
        cache = os.path.join(emoji, "packs", "mypack.json")
        check(json.load(open(cache, encoding="utf-8")) == pack, "cached to mypack.json")
        check(pack["name"] == "MyPack" and len(pack["items"]) == 5, str(pack)[:200])
        check(prog.call("emoji_pack", {"name": "mypack"}) == pack and len(vendor.requests()) == before + 1,
              "a fresh cache answers without a request")
        prog.call("emoji_pack", {"name": "MyPack", "fresh": True})
        check(len(vendor.requests()) == before + 2, "fresh asks the server")
        # 5 h 59 min old: from the cache; in the future: stale.
        for age, asks in ((5 * 3600 + 59 * 60, 0), (-3600, 1), (7 * 3600, 1)):
            t = time.time() - age
            os.utime(cache, (t, t))
            n = len(vendor.requests())
            prog.call("emoji_pack", {"name": "MyPack", "fresh": None})
            check(len(vendor.requests()) == n + asks, f"age {age}")
        check(err_of(prog, "emoji_pack", {"name": "Nope"}) == "no_pack", "unknown pack")
        vendor.scenario({EP + "?a=pack&name=MyPack": {"body": '{"error": "no_pack"}'}})
        check(prog.call("emoji_pack", {"name": "MyPack", "fresh": True}) == pack, "cache wins over no_pack")
        vendor.scenario({EP + "?a=pack&name=Other": {"status": 429, "body": '{"error": "slow"}'}})
        check(err_of(prog, "emoji_pack", {"name": "Other"}) == "slow", "slow")
        vendor.scenario({EP + "?a=pack&name=Other": {"body": '{"error": "telegram"}'}})
        check(err_of(prog, "emoji_pack", {"name": "Other"}) == "telegram", "telegram")

        # ---- item files ----
        text = prog.call("emoji_tgs", {"pack": "MyPack", "id": "myfire01"})
        check(isinstance(text, str) and text.startswith("{") and json.loads(text)["fr"] == 30, text[:80])
        tgs = os.path.join(emoji, "tgs")
        check(os.path.getsize(os.path.join(tgs, "myfire01.tgs")) > 0, "kept")
        check(prog.call("emoji_file", {"pack": "CorvelMono", "id": "myfire01", "kind": "tgs"})
              == os.path.join(tgs, "myfire01.tgs"), "one file whatever the pack")
        check(err_of(prog, "emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "gif"}) == "bad_name", "gif")
        for pack_name, item in (("MyPack", "abcde"), ("MyPack", "ab/cdef"), ("1x", "mystill5")):
            check(err_of(prog, "emoji_file", {"pack": pack_name, "id": item, "kind": "webp"}) == "bad_name", item)
        file_q = EP + "?a=file&name=MyPack&id=mystill5"
        for status, word in ((429, "slow"), (502, "telegram"), (404, "telegram")):
            vendor.scenario({file_q: {"status": status, "body": "x"}})
            check(err_of(prog, "emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "webp"}) == word, word)
        riff = "RIFF\u0000\u0000\u0000\u0000WEBPVP8L"
        for size, ok in ((3 * 1024 * 1024, True), (3 * 1024 * 1024 + 1, False)):
            vendor.scenario({file_q: {"body": riff + "x" * (size - len(riff)), "content_type": "image/webp"}})
            if ok:
                got = prog.call("emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "webp"})
                check(os.path.getsize(got) == size, "3 MiB is taken")
                os.remove(got)
            else:
                check(err_of(prog, "emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "webp"}) == "server",
                      "one byte more is refused")
        vendor.scenario({file_q: {"body": "\u0089PNG\r\n\u001a\n0000000000"}})
        check(err_of(prog, "emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "webp"}) == "server", "PNG")
        check(not os.path.exists(os.path.join(tgs, "mystill5.webp")), "nothing written for a refused file")
        check(not [n for n in os.listdir(tgs) if n.endswith((".tmp", ".part"))], str(os.listdir(tgs)))
        vendor.scenario({})
        open(os.path.join(tgs, "mystill5.webp"), "wb").close()  # an empty kept file is fetched again
        got = prog.call("emoji_file", {"pack": "MyPack", "id": "mystill5", "kind": "webp"})
        check(open(got, "rb").read(4) == b"RIFF", "downloaded again")
        with open(os.path.join(tgs, "mysmile2.tgs"), "wb") as f:
            f.write(b"not gzip at all")
        check(err_of(prog, "emoji_tgs", {"pack": "MyPack", "id": "mysmile2"}) == "server", "damaged tgs")
        check(not os.path.exists(os.path.join(tgs, "mysmile2.tgs")), "the damaged file is gone")
        check(prog.call("emoji_tgs", {"pack": "MyPack", "id": "mysmile2"}).startswith("{"), "fetched again")

        # ---- renders ----
        state = prog.call("emoji_state")
        check(state == {"engine": True, "dir": os.path.join(emoji, "out")}, str(state))
        mark = prog.mark()
        r = prog.call("emoji_render", {"pack": "MyPack", "id": "myfire01", "name": "Огонь!!  🔥 fire", "size": 513},
                      timeout=120)
        out = os.path.join(emoji, "out", "myfire01_512_0", "Огонь fire.mov")
        check(r == {"path": out, "size": 512, "cached": False}, str(r))
        ev = prog.events_named("emoji-progress", mark)
        check(ev and all(e["id"] == "myfire01" for e in ev) and ev[-1]["p"] == 1, str(ev)[:300])
        w, h, fmt, dur = probe(out)
        check((w, h) == (512, 512) and fmt.startswith("yuva"), f"{w}x{h} {fmt}")
        check(os.listdir(os.path.dirname(out)) == ["Огонь fire.mov"], "only the output in its folder")
        r2 = prog.call("emoji_render", {"pack": "MyPack", "id": "myfire01", "name": "Огонь!!  🔥 fire", "size": 512})
        check(r2 == {"path": out, "size": 512, "cached": True}, str(r2))
        r3 = prog.call("emoji_render", {"pack": "MyPack", "id": "myfire01", "name": "Другое имя", "size": 601})
        check(r3 == {"path": os.path.join(emoji, "out", "myfire01_600_0", "Другое имя.mov"), "size": 600,
                     "cached": False}, str(r3))
        # The size reaches the renderer's command line: the picture is drawn at it.
        check(probe(r3["path"])[:2] == (600, 600), str(probe(r3["path"])))
        renamed = os.path.join(emoji, "out", "myfire01_512_0", "Другое имя.mov")
        r4 = prog.call("emoji_render", {"pack": "MyPack", "id": "myfire01", "name": "Другое имя", "size": 512})
        check(r4 == {"path": renamed, "size": 512, "cached": True} and not os.path.exists(out), str(r4))

        r = prog.call("emoji_render", {"pack": "MyPack", "id": "myvideo4", "name": "clip", "size": 1024, "sec": 3,
                                       "kind": "webm"}, timeout=120)
        check(r["path"] == os.path.join(emoji, "out", "myvideo4_n_3", "clip.mov") and r["size"] == 0, str(r))
        w, h, fmt, dur = probe(r["path"])
        check(fmt.startswith("yuva") and abs(dur - 3) < 0.1, f"{fmt} {dur}")
        r = prog.call("emoji_render", {"pack": "MyPack", "id": "mystill5", "name": "pic", "size": 1024, "sec": 5,
                                       "kind": "webp"})
        check(r["path"] == os.path.join(emoji, "out", "mystill5_n_0", "pic.png"), str(r))
        check(open(r["path"], "rb").read(8) == b"\x89PNG\r\n\x1a\n" and probe(r["path"])[2] == "rgba", "PNG")
        check(err_of(prog, "emoji_render", {"pack": "MyPack", "id": "mystill5", "name": "x", "size": 1,
                                            "kind": "gif"}) == "bad_name", "kind")
    finally:
        prog.kill()

    # ---- renderers that fail: the development override with scripts of the test's own ----
    def scripted(body):
        path = os.path.join(tmp, f"render_{abs(hash(body))}.py")
        with open(path, "w") as f:
            f.write("import os, sys, time\nout = sys.argv[2]\n" + body)
        env2 = dict(env, TW_EMOJI_PY=sys.executable, TW_EMOJI_SCRIPT=path)
        return Program(BIN, env2)

    log = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel", "app.log")
    ask = {"pack": "MyPack", "id": "mysmile2", "size": 512, "name": "smile"}
    out = os.path.join(emoji, "out", "mysmile2_512_0")
    cases = [
        # dies mid-render with half a file written
        ("print('P 0.5', flush=True)\nopen(out, 'wb').write(b'x' * 1000)\nos._exit(3)\n", "render"),
        ("print('ERR no_engine: rlottie is missing', flush=True)\n", "no_engine"),
        ("print('ERR broken frame 7', flush=True)\n", "render"),
        ("print('OK ' + out, flush=True)\n", "render"),  # OK without a file
    ]
    for body, word in cases:
        p = scripted(body)
        try:
            check(err_of(p, "emoji_render", ask) == word, f"{word}: {body}")
        finally:
            p.kill()
        left = [n for n in os.listdir(out) if n.endswith(".mov")] if os.path.isdir(out) else []
        check(not left, f"a failed render left {left}")
    check("emoji: mysmile2 — broken frame 7" in open(log, encoding="utf-8").read(), "the ERR line is logged")

    p = scripted("print('P abc', flush=True)\nprint('P 0.5', flush=True)\nprint('P inf', flush=True)\n"
                 "print('ERR first', flush=True)\nopen(out, 'wb').write(b'm' * 64)\nprint('OK done', flush=True)\n")
    try:
        mark = p.mark()
        r = p.call("emoji_render", ask)
        check(r == {"path": os.path.join(out, "smile.mov"), "size": 512, "cached": False}, "OK after ERR")
        check([e["p"] for e in p.events_named("emoji-progress", mark)] == [0, 0.5, None], "progress values")
    finally:
        p.kill()

    # With the stand-in stopped, packs come from the cache.
    vendor.stop()
    p = Program(BIN, env)
    try:
        check(p.call("emoji_pack", {"name": "MyPack", "fresh": True}) == pack, "cached pack with the server gone")
        check(err_of(p, "emoji_pack", {"name": "Unknown"}) == "net", "no cache, no server")
        check(p.call("emoji_catalog") == cat, "cached catalogue")
    finally:
        p.kill()
    print("emoji scenario: ok")


if __name__ == "__main__":
    main()

"""The modules commands through --stdio against the vendor stand-in: the listing of an empty data
root, an install that resumes after a cut connection, a wrong checksum, pause, resume, cancel and
delete of the generation tiers with throttled progress events, and a server that is down.

    python3 tests/modules/stdio_scenario.py <program>
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
VENDOR = os.path.join(REPO, "standins", "vendor")


class Program:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.replies, self.events = {}, []
        self.cv = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                msg = json.loads(raw)
            except ValueError:
                continue
            with self.cv:
                if "event" in msg:
                    if msg.get("window") in (None, "main"):
                        self.events.append((time.monotonic(), msg["event"], msg["payload"]))
                elif "id" in msg:
                    self.replies[msg["id"]] = msg
                self.cv.notify_all()

    def call(self, cmd, **args):
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        with self.cv:
            assert self.cv.wait_for(lambda: i in self.replies, 60), f"no reply to {cmd}"
            msg = self.replies.pop(i)
        return ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])

    def mark(self):
        with self.cv:
            return len(self.events)

    def progress(self, since=0):
        with self.cv:
            return [(t, p) for t, e, p in self.events[since:] if e == "modules-progress"]

    def wait_state(self, pred, since=0, timeout=60, what="state"):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for t, e, p in self.events[since:]:
                    if e == "modules-progress" and pred(p):
                        return p
                left = end - time.monotonic()
                assert left > 0, f"no {what}; last: {self.events[-1][2] if self.events else None}"
                self.cv.wait(left)

    def quit(self):
        self.proc.stdin.write(b'{"shell":"tray","item":"quit"}\n')
        self.proc.stdin.flush()
        try:
            self.proc.wait(15)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


def mods(state):
    return {m["id"]: m for m in state["mods"]}


def statuses(state):
    return " ".join(f"{m['id']}:{m['status']}" + (f"/{m['error']}" if m["error"] else "") for m in state["mods"])


def idle(state):
    return not state["running"]


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    binary = os.path.abspath(sys.argv[1])
    cfhelper = os.path.join(os.path.dirname(binary), "standins", "cfhelper", "cfhelper")
    tmp = tempfile.mkdtemp(prefix="tw-modules-stdio-")
    server = None
    progs = []
    try:
        out = os.path.join(tmp, "vendor")
        subprocess.run([sys.executable, os.path.join(VENDOR, "make_modules.py"), out, "--cfhelper", cfhelper,
                        "--model-kb", "512"], check=True)
        scenario = os.path.join(tmp, "scenario.json")
        log = os.path.join(tmp, "requests.log")

        def set_scenario(obj):
            with open(scenario + ".tmp", "w") as f:
                json.dump(obj, f)
            os.replace(scenario + ".tmp", scenario)

        set_scenario({})
        server = subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file",
                                   os.path.join(tmp, "port"), "--modules", os.path.join(out, "modules"),
                                   "--scenario", scenario, "--log", log], stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(os.path.join(tmp, "port")):
                break
            time.sleep(0.025)
        base = "http://127.0.0.1:" + open(os.path.join(tmp, "port")).read()
        rows = json.load(open(os.path.join(out, "rows.json")))
        route = {r["path"]: "/corvel/modules/" + r["url"] for r in rows}

        def start(name):
            home = os.path.join(tmp, name)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": home, "DISPLAY": "",
                   "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                   "XDG_CACHE_HOME": os.path.join(home, "cache"), "TW_VENDOR_URL": base,
                   "TW_MODULES_RETRY_WAIT_MS": "100", "TW_MODULES_GEN_MANIFEST": os.path.join(out, "gen.txt")}
            os.makedirs(home)
            p = Program(binary, env)
            progs.append(p)
            return p, os.path.join(home, "data", "Tarnwick", "Corvel")

        def requests():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                lines = [json.loads(l) for l in f]
            open(log, "w").close()
            return lines

        # --- an empty data root lists the built-in modules as needed, with their sizes.
        p, root = start("first")
        kind, state = p.call("modules_state")
        check(kind == "ok" and state["ver"] == "1115" and not state["running"] and state["net"] == "", state)
        sizes = {m["id"]: (m["status"], m["size"]) for m in state["mods"]}
        tier = {t: sum(r["size"] for r in rows if r["id"] == t) for t in ("gen_fast", "gen_normal", "gen_best")}
        check(sizes == {"engine": ("need", 67417307), "sound": ("need", 208573934), "rhythm": ("need", 23928447),
                        **{t: ("need", n) for t, n in tier.items()}}, sizes)
        check(p.call("modules_want", id="engine") == ("err", "id"), "want of a module that is no tier")
        check(p.call("modules_delete", id="sound") == ("err", "id"), "delete of a module that is no tier")

        # --- an install that the server cuts short once: resumed with a range, checked, unpacked.
        engine = next(r for r in rows if r["id"] == "engine")
        set_scenario({"routes": {route["helper"]: {"cut_after": 300000, "cut_times": 1}}})
        requests()
        mark = p.mark()
        check(p.call("modules_install") == ("ok", True), "install started")
        check(p.call("modules_install") == ("ok", False), "one modules thread at a time")
        done = p.wait_state(idle, mark, what="the end of the pass")
        check(statuses(done).startswith("engine:ok sound:ok rhythm:ok"), statuses(done))
        check(done["ver"] == "2001" and done["net"] == "", done)
        ranges = [q["headers"].get("Range") for q in requests() if q["path"] == route["helper"]]
        check(ranges == [None, "bytes=300000-"], ranges)
        with open(os.path.join(root, "modules.txt")) as f:
            check(f"helper\t{engine['sha256']}\n" in f.read(), "modules.txt has the engine's line")
        exe = os.path.join(root, "helper", "cfhelper", "cfhelper")
        check(os.access(exe, os.X_OK), "the engine is in place and runnable")
        seen = [mods(s)["engine"]["status"] for _, s in p.progress(mark)]
        check("load" in seen and "unpack" in seen and seen.index("load") < seen.index("unpack"), seen)

        # --- pause and resume of a tier while its slow file comes; progress events are throttled.
        slow = route["musicgen/checkpoints/acestep-v15-turbo/model.safetensors"]
        set_scenario({"routes": {slow: {"rate": 400000}}})
        before_slow = sum(r["size"] for r in rows if r["id"] == "gen_fast" and not r["path"].endswith("model.safetensors"))
        mark = p.mark()
        check(p.call("modules_want", id="gen_normal") == ("ok", None), "want gen_normal")
        p.wait_state(lambda s: mods(s)["gen_fast"]["done"] > before_slow, mark, what="the slow file on its way")
        time.sleep(0.8)
        check(p.call("modules_pause", id="gen_fast") == ("ok", None), "pause")
        paused = p.wait_state(lambda s: mods(s)["gen_fast"]["status"] == "pause" and idle(s), mark, what="the pause")
        check(mods(paused)["gen_normal"]["status"] == "pause" and mods(paused)["gen_best"]["status"] == "need",
              statuses(paused))
        check(os.path.exists(os.path.join(root, "gen_fast.pause")), "the pause marker")
        kept = mods(paused)["gen_fast"]["done"]
        check(before_slow < kept < mods(paused)["gen_fast"]["size"], (before_slow, kept))
        loading = [t for t, s in p.progress(mark) if mods(s)["gen_fast"]["status"] == "load" and mods(s)["gen_fast"]["speed"]]
        # The server sends a piece every 50 ms; the page hears of them at most every 200 ms (the
        # pause's own event is the one that may come sooner).
        gaps = [b - a for a, b in zip(loading, loading[1:])]
        check(len(loading) >= 3 and sum(g < 0.19 for g in gaps) <= 1, ("events while loading", gaps))

        set_scenario({})
        requests()
        mark = p.mark()
        check(p.call("modules_want", id="gen_fast") == ("ok", None), "resume")
        done = p.wait_state(lambda s: idle(s) and mods(s)["gen_normal"]["status"] == "ok", mark, what="the resumed tiers")
        check(mods(done)["gen_fast"]["status"] == "ok", statuses(done))
        ranges = [q["headers"].get("Range") for q in requests() if q["path"] == slow]
        check(ranges == [f"bytes={kept - before_slow}-"], ranges)

        # --- cancel of a tier while it downloads: its part file and markers go, it is needed again.
        best = route["musicgen/checkpoints/acestep-v15-xl-turbo/model-00001-of-00004.safetensors"]
        set_scenario({"routes": {best: {"rate": 200000}}})
        mark = p.mark()
        check(p.call("modules_want", id="gen_best") == ("ok", None), "want gen_best")
        p.wait_state(lambda s: mods(s)["gen_best"]["done"] > 0, mark, what="gen_best on its way")
        check(p.call("modules_delete", id="gen_best") == ("err", "busy"), "no deletion under the worker")
        check(p.call("modules_cancel", id="gen_best") == ("ok", None), "cancel")
        done = p.wait_state(lambda s: idle(s) and mods(s)["gen_best"]["status"] == "need", mark, what="the cancel")
        check(not os.path.exists(os.path.join(root, "gen_best.want")), "the want marker is gone")
        check(not [f for f in os.listdir(os.path.join(root, "musicgen", "dl"))], "no part file left")
        check(mods(done)["gen_normal"]["status"] == "ok", statuses(done))

        # --- delete of an installed tier with the one built on it.
        kind, freed = p.call("modules_delete", id="gen_normal")
        check(kind == "ok" and freed == tier["gen_normal"], (kind, freed))
        kind, state = p.call("modules_state")
        check(mods(state)["gen_normal"]["status"] == "need" and mods(state)["gen_fast"]["status"] == "ok", statuses(state))
        check(p.call("modules_delete", id="gen_normal") == ("ok", 0), "nothing left to delete")
        p.quit()

        # --- a feed with a wrong checksum for the engine: "sha", and nothing runnable is left.
        with open(os.path.join(out, "modules", "linux-x64.txt")) as f:
            feed = f.read()
        set_scenario({"routes": {"/corvel/modules/linux-x64.txt": {
            "status": 200, "content_type": "text/plain", "body": feed.replace(engine["sha256"], "0" * 64)}}})
        p, root = start("wrong")
        mark = p.mark()
        p.call("modules_install")
        done = p.wait_state(idle, mark, what="the end of the pass")
        check(mods(done)["engine"]["status"] == "err" and mods(done)["engine"]["error"] == "sha", statuses(done))
        check(mods(done)["sound"]["status"] == "need", statuses(done))
        check(not os.path.exists(os.path.join(root, "helper")), "no engine folder")
        check(os.listdir(os.path.join(root, "dl")) == [], os.listdir(os.path.join(root, "dl")))
        check(not os.path.exists(os.path.join(root, "modules.txt")), "no modules.txt")
        p.quit()

        # --- the server is down: the state says offline, the vendor's modules fail with "net".
        set_scenario({"down": True})
        p, root = start("offline")
        mark = p.mark()
        p.call("modules_install")
        done = p.wait_state(idle, mark, what="the end of the pass")
        check(done["net"] == "offline", done["net"])
        check(statuses(done).startswith("engine:err/net sound:err/net rhythm:err/net"), statuses(done))
        kind, state = p.call("modules_state")
        check(state["net"] == "offline" and mods(state)["engine"]["status"] == "err", statuses(state))
        p.quit()
        print("ok")
    finally:
        for p in progs:
            if p.proc.poll() is None:
                p.proc.kill()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The modules commands through --stdio against the vendor stand-in: the listing of an empty data
root, an install that resumes after a cut connection, a wrong checksum, pause, resume, cancel and
delete of the generation tiers with throttled progress events, and a server that is down.

    python3 tests/modules/stdio_scenario.py <program>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
VENDOR = os.path.join(REPO, "standins", "vendor")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402


def reply(p, cmd, **args):
    """("ok", value) or ("err", text)."""
    try:
        return "ok", p.call(cmd, args)
    except CallFailed as e:
        return "err", str(e)


def progress(p, since=0):
    """(arrival, state) of each modules-progress event since the mark."""
    with p.cv:
        return [(e["at"], e["payload"]) for e in p.events[since:] if e["event"] == "modules-progress"]


def wait_state(p, pred, since=0, what="state"):
    try:
        return p.wait_event("modules-progress", pred, since=since, timeout=60)
    except AssertionError as e:
        raise AssertionError(f"no {what}: {e}") from None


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
            env = fresh_env(home)
            env.update({"TW_VENDOR_URL": base, "TW_MODULES_RETRY_WAIT_MS": "100",
                        "TW_MODULES_GEN_MANIFEST": os.path.join(out, "gen.txt")})
            p = Program(binary, env)
            progs.append(p)
            return p, os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")

        def requests():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                lines = [json.loads(l) for l in f]
            open(log, "w").close()
            return lines

        # --- an empty data root lists the built-in modules as needed, with their sizes.
        p, root = start("first")
        kind, state = reply(p, "modules_state")
        check(kind == "ok" and state["ver"] == "1115" and not state["running"] and state["net"] == "", state)
        sizes = {m["id"]: (m["status"], m["size"]) for m in state["mods"]}
        tier = {t: sum(r["size"] for r in rows if r["id"] == t) for t in ("gen_fast", "gen_normal", "gen_best")}
        check(sizes == {"engine": ("need", 67417307), "sound": ("need", 208573934), "rhythm": ("need", 23928447),
                        **{t: ("need", n) for t, n in tier.items()}}, sizes)
        check(reply(p, "modules_want", id="engine") == ("err", "id"), "want of a module that is no tier")
        check(reply(p, "modules_delete", id="sound") == ("err", "id"), "delete of a module that is no tier")

        # --- an install that the server cuts short once: resumed with a range, checked, unpacked.
        engine = next(r for r in rows if r["id"] == "engine")
        set_scenario({"routes": {route["helper"]: {"cut_after": 300000, "cut_times": 1}}})
        requests()
        mark = p.mark()
        check(reply(p, "modules_install") == ("ok", True), "install started")
        check(reply(p, "modules_install") == ("ok", False), "one modules thread at a time")
        done = wait_state(p, idle, mark, what="the end of the pass")
        check(statuses(done).startswith("engine:ok sound:ok rhythm:ok"), statuses(done))
        check(done["ver"] == "2001" and done["net"] == "", done)
        ranges = [q["headers"].get("Range") for q in requests() if q["path"] == route["helper"]]
        check(ranges == [None, "bytes=300000-"], ranges)
        with open(os.path.join(root, "modules.txt")) as f:
            check(f"helper\t{engine['sha256']}\n" in f.read(), "modules.txt has the engine's line")
        exe = os.path.join(root, "helper", "cfhelper", "cfhelper")
        check(os.access(exe, os.X_OK), "the engine is in place and runnable")
        seen = [mods(s)["engine"]["status"] for _, s in progress(p, mark)]
        check("load" in seen and "unpack" in seen and seen.index("load") < seen.index("unpack"), seen)

        # --- pause and resume of a tier while its slow file comes; progress events are throttled.
        slow = route["musicgen/checkpoints/acestep-v15-turbo/model.safetensors"]
        set_scenario({"routes": {slow: {"rate": 400000}}})
        before_slow = sum(r["size"] for r in rows if r["id"] == "gen_fast" and not r["path"].endswith("model.safetensors"))
        mark = p.mark()
        check(reply(p, "modules_want", id="gen_normal") == ("ok", None), "want gen_normal")
        wait_state(p, lambda s: mods(s)["gen_fast"]["done"] > before_slow, mark, what="the slow file on its way")
        time.sleep(0.8)
        check(reply(p, "modules_pause", id="gen_fast") == ("ok", None), "pause")
        paused = wait_state(p, lambda s: mods(s)["gen_fast"]["status"] == "pause" and idle(s), mark, what="the pause")
        check(mods(paused)["gen_normal"]["status"] == "pause" and mods(paused)["gen_best"]["status"] == "need",
              statuses(paused))
        check(os.path.exists(os.path.join(root, "gen_fast.pause")), "the pause marker")
        kept = mods(paused)["gen_fast"]["done"]
        check(before_slow < kept < mods(paused)["gen_fast"]["size"], (before_slow, kept))
        loading = [t for t, s in progress(p, mark) if mods(s)["gen_fast"]["status"] == "load" and mods(s)["gen_fast"]["speed"]]
        # The server sends a piece every 50 ms; the page hears of them at most every 200 ms (the
        # pause's own event is the one that may come sooner).
        gaps = [b - a for a, b in zip(loading, loading[1:])]
        check(len(loading) >= 3 and sum(g < 0.19 for g in gaps) <= 1, ("events while loading", gaps))

        set_scenario({})
        requests()
        mark = p.mark()
        check(reply(p, "modules_want", id="gen_fast") == ("ok", None), "resume")
        done = wait_state(p, lambda s: idle(s) and mods(s)["gen_normal"]["status"] == "ok", mark, what="the resumed tiers")
        check(mods(done)["gen_fast"]["status"] == "ok", statuses(done))
        ranges = [q["headers"].get("Range") for q in requests() if q["path"] == slow]
        check(ranges == [f"bytes={kept - before_slow}-"], ranges)

        # --- cancel of a tier while it downloads: its part file and markers go, it is needed again.
        best = route["musicgen/checkpoints/acestep-v15-xl-turbo/model-00001-of-00004.safetensors"]
        set_scenario({"routes": {best: {"rate": 200000}}})
        mark = p.mark()
        check(reply(p, "modules_want", id="gen_best") == ("ok", None), "want gen_best")
        wait_state(p, lambda s: mods(s)["gen_best"]["done"] > 0, mark, what="gen_best on its way")
        check(reply(p, "modules_delete", id="gen_best") == ("err", "busy"), "no deletion under the worker")
        check(reply(p, "modules_cancel", id="gen_best") == ("ok", None), "cancel")
        done = wait_state(p, lambda s: idle(s) and mods(s)["gen_best"]["status"] == "need", mark, what="the cancel")
        check(not os.path.exists(os.path.join(root, "gen_best.want")), "the want marker is gone")
        check(not [f for f in os.listdir(os.path.join(root, "musicgen", "dl"))], "no part file left")
        check(mods(done)["gen_normal"]["status"] == "ok", statuses(done))

        # --- delete of an installed tier with the one built on it.
        kind, freed = reply(p, "modules_delete", id="gen_normal")
        check(kind == "ok" and freed == tier["gen_normal"], (kind, freed))
        kind, state = reply(p, "modules_state")
        check(mods(state)["gen_normal"]["status"] == "need" and mods(state)["gen_fast"]["status"] == "ok", statuses(state))
        check(reply(p, "modules_delete", id="gen_normal") == ("ok", 0), "nothing left to delete")
        p.quit()

        # --- a feed with a wrong checksum for the engine: "sha", and nothing runnable is left.
        with open(os.path.join(out, "modules", "linux-x64.txt")) as f:
            feed = f.read()
        set_scenario({"routes": {"/corvel/modules/linux-x64.txt": {
            "status": 200, "content_type": "text/plain", "body": feed.replace(engine["sha256"], "0" * 64)}}})
        p, root = start("wrong")
        mark = p.mark()
        reply(p, "modules_install")
        done = wait_state(p, idle, mark, what="the end of the pass")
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
        reply(p, "modules_install")
        done = wait_state(p, idle, mark, what="the end of the pass")
        check(done["net"] == "offline", done["net"])
        check(statuses(done).startswith("engine:err/net sound:err/net rhythm:err/net"), statuses(done))
        kind, state = reply(p, "modules_state")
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

"""What the preparation worker keeps of one job at a time while it runs several, through --stdio
with the helper engine's preview service held back by its scenario (a request waits before its
work while a gate file exists): a loop asked for while its item's scrub sheet is made runs after
it; a file deleted while its thumb or basic run was made answers "cloud"; a later ask goes before
the posters of an earlier one; a thumb cancelled while its request ran is not asked again when the
service ends under it."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check, wait_until  # noqa: E402

BIN = sys.argv[1]
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENGINE = os.path.join(os.path.dirname(BIN), "standins", "cfhelper", "cfhelper")
home = tempfile.mkdtemp(prefix="tw-fasks-")
env = fresh_env(home)
root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
app_log = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel", "app.log")
scenario = os.path.join(home, "scenario.txt")
gate = os.path.join(home, "gate")
open(scenario, "w").close()
env["CFHELPER_SCENARIO"] = "@" + scenario
subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, ENGINE], check=True,
               stderr=subprocess.DEVNULL)


def clip(path, src="testsrc", mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{src}=size=64x36:rate=5", "-t", "1",
                    "-pix_fmt", "yuv420p", path], check=True)
    if mtime:
        os.utime(path, (mtime, mtime))
    return path


def text(path):
    try:
        return open(path, encoding="utf-8").read()
    except FileNotFoundError:
        return ""


def requests():
    """The service's requests of its current run, in the order it took them: (cmd, key)."""
    return [tuple(line.split()[1:3]) for line in text(os.path.join(root, "footage.log")).splitlines()
            if line.startswith("fprev: ") and len(line.split()) == 3]


def hold():
    open(gate, "w").close()
    open(scenario, "w").write(f"hold={gate}\n")


def release():
    os.remove(gate)


def ids_by_name(prog):
    return {i["name"]: i for i in prog.call("footage_items")}


prog = Program(BIN, env)
try:
    # ---- a loop asked for while its item's scrub sheet is made runs after the sheet ----
    x = clip(os.path.join(home, "Loops", "x.mp4"))
    prog.call("footage_add_source", {"path": os.path.dirname(x)})
    item = wait_until(lambda: (i := ids_by_name(prog).get("x")) and i["ready"] and i, "x prepared")
    open(scenario, "w").write("fail=boom\n")
    prog.call("footage_loop", {"ids": [item["id"]]})
    wait_until(lambda: f"footage: loop {x} — boom" in text(app_log), "the loop failed")
    hold()
    prog.call("footage_prepare_all", {"on": True})  # the failed loop may be tried again
    wait_until(lambda: ("scrub", item["id"]) in requests(), "the whole library makes x's scrub sheet")
    prog.call("footage_loop", {"ids": [item["id"]]})
    prog.call("footage_prepare_all", {"on": False})
    mark = prog.mark()
    before = len(requests())
    release()
    prog.wait_event("footage-state", lambda p: p["prep"]["total"] == 0, since=mark, timeout=60)
    check(("loop", item["id"]) in requests()[before:],
          f"the loop asked for while x was busy was made after: {requests()[before:]}")
    check(ids_by_name(prog)["x"]["loop"], "x has its loop sheet")

    # ---- a file deleted while its thumb was made answers "cloud", without a log line ----
    t = clip(os.path.join(home, "Loose", "gone.mp4"), "smptebars")
    hold()
    mark = prog.mark()
    before = len(requests())
    prog.call("footage_thumbs", {"paths": [t]})
    wait_until(lambda: [r for r in requests()[before:] if r[0] == "thumb"], "the thumb's request")
    os.remove(t)
    release()
    ev = prog.wait_event("footage-thumb", lambda p: p["path"] == t, since=mark, timeout=60)
    check(ev["err"] == "cloud" and ev["poster"] == "", f"a thumb of a file gone meanwhile: {ev}")
    check(f"footage: thumb {t}" not in text(app_log), "no log line for it")

    # ---- and one deleted while its basic run was made ----
    b = clip(os.path.join(home, "Basics", "b.mp4"), "rgbtestsrc")
    hold()
    prog.call("footage_add_source", {"path": os.path.dirname(b)})
    bid = wait_until(lambda: (i := ids_by_name(prog).get("b")) and i["id"], "b listed")
    wait_until(lambda: ("basic", bid) in requests(), "b's basic run")
    os.remove(b)
    release()
    line = wait_until(lambda: [l for l in text(app_log).splitlines() if f"footage: basic {b} — " in l], "b's failure")
    check(line[0].endswith(f"footage: basic {b} — cloud"), f"the item of a file gone meanwhile: {line}")

    # ---- a later ask goes before the posters an earlier one still waits for ----
    asks = os.path.join(home, "Asks")
    names = ["c", "d", "e", "f", "g", "h"]
    paths = {n: clip(os.path.join(asks, f"{n}.mp4"), src, 1_600_000_000 + k * 10)
             for k, (n, src) in enumerate(zip(names, ["testsrc", "testsrc2", "smptebars", "rgbtestsrc",
                                                       "smptehdbars", "yuvtestsrc"]))}
    open(scenario, "w").close()
    mark = prog.mark()
    prog.call("footage_thumbs", {"paths": [paths["c"]]})
    check(prog.wait_event("footage-thumb", lambda p: p["path"] == paths["c"], since=mark, timeout=60)["poster"],
          "c's poster made before c is in the library")
    hold()
    before = len(requests())
    prog.call("footage_add_source", {"path": asks})
    wait_until(lambda: len(requests()) >= before + 2, "the two newest items' basic runs")
    it = wait_until(lambda: (m := ids_by_name(prog)) and all(n in m for n in names) and m, "the folder listed")
    check(it["c"]["poster"] and not it["c"]["ready"], f"c has its poster, not its preparation: {it['c']}")
    check(sorted(requests()[before:]) == sorted([("basic", it["h"]["id"]), ("basic", it["g"]["id"])]),
          f"the pass took the newest: {requests()[before:]}")
    prog.call("footage_prepare", {"ids": [it["d"]["id"], it["e"]["id"], it["f"]["id"]], "front": True})
    wait_until(lambda: ("thumb", it["d"]["id"]) in requests(), "d's poster first")
    prog.call("footage_prepare", {"ids": [it["c"]["id"]], "front": True})
    release()
    # The release frees all three slots at once, and their threads send in any order: the item
    # asked for last is among the three jobs taken then.
    wait_until(lambda: len(requests()) >= before + 6, "the next jobs")
    check(("basic", it["c"]["id"]) in requests()[before + 3:before + 6],
          f"the item asked for last is among the next jobs: {requests()[before:]}")
    wait_until(lambda: all(i["ready"] for n, i in ids_by_name(prog).items() if n in names), "the folder prepared",
               120)

    # ---- a thumb cancelled while its request ran is not asked again when the service ends ----
    loose = [clip(os.path.join(home, "Picker", f"p{k}.mp4"), src)
             for k, src in enumerate(["testsrc", "testsrc2", "smptebars", "rgbtestsrc", "smptehdbars", "yuvtestsrc"])]
    hold()
    mark = prog.mark()
    before = len(requests())
    prog.call("footage_thumbs", {"paths": loose})
    wait_until(lambda: len([r for r in requests()[before:] if r[0] == "thumb"]) == 3, "three thumbs sent")
    prog.call("footage_thumbs_cancel")
    prog.call("sfx_ai_clear")  # stops the engines, the preview service among them
    release()
    open(scenario, "w").close()
    wait_until(lambda: len(prog.events_named("footage-thumb", since=mark)) >= 3, "the three thumbs answered")
    late = clip(os.path.join(home, "Picker", "late.mp4"), "mandelbrot")
    prog.call("footage_thumbs", {"paths": [late]})
    prog.wait_event("footage-thumb", lambda p: p["path"] == late, since=mark, timeout=60)
    answered = prog.events_named("footage-thumb", since=mark)
    check(len(answered) == 4, f"the three sent and the later one, no other: {answered}")
    check(all(e["err"] == "exited" and not e["poster"] for e in answered[:3]),
          f"the cancelled thumbs end with their service, not asked again: {answered[:3]}")
    check(prog.quit() == 0, "quit")
    print("footage worker asks scenario: ok")
finally:
    prog.kill()
    shutil.rmtree(home, ignore_errors=True)

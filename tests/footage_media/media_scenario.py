"""The footage media through --stdio with the helper engine's preview service: availability with and
without the service's marker, the preparation of four clips made by ffmpeg (the progress counters,
the facts equal to ffprobe's, the posters), two views asked at once, posters of chosen files,
pictures in the inbox with their sizes (a JPEG as a PNG), the cache limit over a seeded cache and the start-up's tidying, and a service that writes a line that is
not UTF-8."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402
from checks import check, wait_until  # noqa: E402

BIN = sys.argv[1]
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENGINE = os.path.join(os.path.dirname(BIN), "standins", "cfhelper", "cfhelper")
home = tempfile.mkdtemp(prefix="tw-fmedia-")
env = fresh_env(home)
root = os.path.join(env["XDG_DATA_HOME"], "Tarnwick", "Corvel")
app = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
scenario = os.path.join(home, "scenario.txt")
open(scenario, "w").close()
env["CFHELPER_SCENARIO"] = "@" + scenario
H = lambda *p: os.path.join(home, *p)


def ffmpeg(out, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args, out], check=True)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path],
                         check=True, capture_output=True).stdout
    return json.loads(out)


def facts(path):
    p = probe(path)
    v = next(s for s in p["streams"] if s["codec_type"] == "video")
    num, den = (int(x) for x in v["avg_frame_rate"].split("/"))
    return {"w": v["width"], "h": v["height"], "fps": num / den, "dur": float(p["format"]["duration"]),
            "codec": v["codec_name"]}


def log_text(name):
    try:
        return open(os.path.join(root if name == "footage.log" else app, name), encoding="utf-8").read()
    except FileNotFoundError:
        return ""


# ---- the fixture: four clips of different shapes and codecs ----
lib = H("Footage")
os.makedirs(lib)
CLIPS = {
    "dawn.mp4": ["-f", "lavfi", "-i", "testsrc=size=64x36:rate=5", "-t", "0.8", "-pix_fmt", "yuv420p"],
    "smoke.avi": ["-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                  "-c:v", "mpeg4", "-c:a", "mp3"],
    "spark.mkv": ["-f", "lavfi", "-i", "testsrc2=size=96x54:rate=12", "-t", "1", "-c:v", "libx264"],
    "tall.mov": ["-f", "lavfi", "-i", "testsrc=size=36x64:rate=10", "-t", "0.6", "-c:v", "mjpeg"],
}
for name, args in CLIPS.items():
    ffmpeg(os.path.join(lib, name), *args)
outside = H("Elsewhere")
os.makedirs(outside)
ffmpeg(os.path.join(outside, "loose.mp4"), "-f", "lavfi", "-i", "testsrc=size=64x36:rate=5", "-t", "0.4",
       "-pix_fmt", "yuv420p")
open(os.path.join(outside, "notes.txt"), "w").write("x")
downloads = H("Downloads")  # an inbox folder, empty until the pictures come
os.makedirs(downloads)

prog = Program(BIN, env)
try:
    # ---- no service laid out ----
    check(prog.call("footage_available") is False, "no engine: not available")
    check(prog.call("footage_state")["available"] is False, "the state says so too")

    # ---- the engine laid out: available; without the service's marker it is not ----
    subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, ENGINE], check=True,
                   stderr=subprocess.DEVNULL)
    marker = os.path.join(root, "helper", "cfhelper", "_internal", "footage", "fprev.py")
    check(prog.call("footage_available") is True, "the engine laid out: available")
    os.rename(marker, marker + ".off")
    check(prog.call("footage_available") is False, "the marker gone: not available")
    os.rename(marker + ".off", marker)

    # ---- four clips prepared one after another ----
    mark = prog.mark()
    prog.call("footage_add_source", {"path": lib})
    ready = lambda: [i for i in prog.call("footage_items") if i["ready"]]
    wait_until(lambda: len(ready()) == 4, "four items ready", 600)
    prog.wait_event("footage-state", lambda p: p["prep"]["total"] == 0 and p["prep"]["done"] == 0
                    and any(e["payload"]["prep"]["total"] for e in prog.events[mark:] if e["event"] == "footage-state"),
                    since=mark, timeout=60)
    preps = []
    for p in prog.states("footage-state", since=mark):
        pair = (p["prep"]["done"], p["prep"]["total"])
        if not preps or preps[-1] != pair:
            preps.append(pair)
    # A job's start shows its counters, its end the next done; then the idle worker's 0 of 0.
    check(preps[0] == (0, 0) and preps[1:] == [(0, 4), (1, 4), (2, 4), (3, 4), (4, 4), (0, 0)],
          f"the counters as the jobs went: {preps}")
    check(all(p["prep"]["current"] == "" for p in prog.states("footage-state", since=mark)
              if p["prep"]["total"] == 0), "no current name while idle")

    items = {i["name"]: i for i in prog.call("footage_items")}
    cache = prog.call("footage_state")["cache_dir"]
    for name in CLIPS:
        it = items[os.path.splitext(name)[0]]
        want = facts(os.path.join(lib, name))
        got = {k: it[k] for k in want}
        check(all(abs(got[k] - want[k]) < 1e-9 if isinstance(want[k], float) else got[k] == want[k] for k in want),
              f"{name}: {got} against ffprobe's {want}")
        check(it["poster"] == os.path.join(cache, "posters", it["id"] + ".webp"), it["poster"])
        pp = probe(it["poster"])
        check(pp["streams"][0]["codec_name"] == "webp", f"the poster of {name} is a WebP picture")
        check(it["err"] == "" and it["sprite"] and it["frames"] > 1, f"{name}: {it}")
    check(items["dawn"]["play_original"] is True and items["dawn"]["preview"] == "", "an H.264 MP4 plays as it is")
    check(items["smoke"]["play_original"] is False and os.path.exists(items["smoke"]["preview"]),
          "an MPEG-4 AVI gets a preview copy")
    check(items["smoke"]["audio"] is True and items["tall"]["audio"] is False, "sound seen")
    state = prog.call("footage_state")
    on_disk = sum(os.path.getsize(f) for f in glob.glob(os.path.join(cache, "*", "*")))
    check(state["cache_bytes"] == on_disk, f"the byte count {state['cache_bytes']} is what the makers made: {on_disk}")

    # ---- two views asked at once make one request and one file ----
    smoke = items["smoke"]
    mark = prog.mark()
    replies = [None, None]

    def view(k):
        replies[k] = prog.call("footage_view", {"id": smoke["id"]}, timeout=120)

    threads = [threading.Thread(target=view, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(replies[0]["view"] and replies[0]["view"] == replies[1]["view"], f"one view: {replies}")
    check(log_text("footage.log").count(f"fprev: view {smoke['id']}") == 1, "one view request")
    vp = probe(replies[0]["view"])
    check([s["codec_name"] for s in vp["streams"]] == ["h264", "aac"], f"the view: {vp['streams']}")
    prog.wait_event("footage-items", lambda p: any(i["id"] == smoke["id"] and i["view"] for i in p["items"]), since=mark)
    progress = prog.events_named("footage-progress", since=mark)
    check(progress and all(p["id"] == smoke["id"] and isinstance(p["pct"], int) for p in progress),
          f"the view's progress as footage-progress: {progress}")
    check(prog.call("footage_view", {"id": smoke["id"]}) == replies[0], "a view made is handed out at once")
    for bad, word in (("nope", "no_item"),):
        try:
            prog.call("footage_scrub", {"id": bad})
            raise AssertionError("a scrub of no item")
        except CallFailed as e:
            check(e.args[0] == word, e.args[0])

    # ---- posters of chosen files ----
    mark = prog.mark()
    loose = os.path.join(outside, "loose.mp4")
    check(prog.call("footage_thumbs", {"paths": [loose, os.path.join(outside, "notes.txt")]}) is None, "null reply")
    made = prog.wait_event("footage-thumb", lambda p: p["path"] == loose, since=mark, timeout=60)
    check(made["err"] == "" and os.path.exists(made["poster"]) and abs(made["dur"] - 0.4) < 0.05, made)
    nf = prog.wait_event("footage-thumb", lambda p: p["path"].endswith("notes.txt"), since=mark)
    check(nf == {"path": os.path.join(outside, "notes.txt"), "id": "", "poster": "", "err": "not_found"}, nf)
    peek = prog.call("footage_peek", {"path": outside + "/"})
    check([(p["name"], p["poster"]) for p in peek] == [("loose", made["poster"])], f"the peek: {peek}")

    # ---- pictures in the inbox give their sizes, a JPEG as a PNG ----
    pictures = {"photo.jpg": (320, 180), "shot.png": (96, 54)}
    for name, (w, h) in pictures.items():
        made_at = H("tmp", name)
        ffmpeg(made_at, "-f", "lavfi", "-i", f"testsrc=size={w}x{h}", "-frames:v", "1")
        os.rename(made_at, os.path.join(downloads, name))  # whole when the inbox sees it
    done = lambda: {i["name"] + "." + i["ext"]: i for i in prog.call("footage_items")
                    if i["source"] == "inbox" and (i["ready"] or i["err"])}
    inbox = wait_until(lambda: d if len(d := done()) == len(pictures) else None, "the inbox pictures prepared", 120)
    for name, size in pictures.items():
        it = inbox[name]
        check(it["err"] == "" and it["still"] is True and (it["w"], it["h"]) == size and os.path.exists(it["poster"]),
              f"{name} in the inbox: {it}")
    check(prog.quit() == 0, "quit")

    # ---- the cache past its limit at the next start ----
    sizes = 0
    for sub, ext in (("view", "mp4"), ("scrub", "webp"), ("proxies", "mp4")):
        for it in items.values():
            with open(os.path.join(cache, sub, f"{it['id']}.seed.{ext}"), "wb") as f:
                f.truncate(60 << 20)  # sparse: the listing's size, no disk
            sizes += 60 << 20
    orphan = os.path.join(cache, "posters", "0123456789abcdef.webp")
    shutil.copyfile(items["dawn"]["poster"], orphan)
    prog = Program(BIN, env)
    st = wait_until(lambda: (s := prog.call("footage_state"))["cache_bytes"] > sizes and s, "the cache measured")
    check(not os.path.exists(orphan), "a poster whose key names no item is deleted at start")
    check(prog.call("footage_set_cache_limit", {"gb": 0.5}) is None, "null reply")
    st = prog.call("footage_state")
    check(st["cache_limit"] == 536870912 and st["cache_bytes"] <= 483183819, f"within the limit: {st}")
    check(all(os.path.exists(it["poster"]) for it in items.values()), "the posters stay")
    check(json.load(open(os.path.join(app, "footage.json")))["cache_limit"] == 536870912, "the limit is saved")
    freed = prog.call("footage_cache_clear")
    check(isinstance(freed, int) and freed > 0, f"clearing frees the rest: {freed}")
    check(all(not os.listdir(os.path.join(cache, d)) for d in ("proxies", "scrub", "view", "stock", "loop")),
          "the evictable folders are empty")

    # ---- a line that is not UTF-8 ends the service at once ----
    open(scenario, "w").write("bad_utf8\n")
    started = time.monotonic()
    try:
        prog.call("footage_scrub", {"id": smoke["id"]}, timeout=60)
        raise AssertionError("a scrub answered by a service that wrote a line that is not UTF-8")
    except CallFailed as e:
        check(e.args[0] == "exited", e.args[0])
    check(time.monotonic() - started < 30, "the waiting request failed at once, not at its time-out")
    first = log_text("footage.log")
    open(scenario, "w").close()
    r = prog.call("footage_scrub", {"id": smoke["id"]}, timeout=120)
    check(r["scrub"]["n"] >= 2 and os.path.exists(r["scrub"]["sheet"]), f"the next request starts afresh: {r}")
    second = log_text("footage.log")
    pid = lambda t: t.split("serving (pid ")[1].split(",")[0]
    check("serving (pid" in first and "serving (pid" in second and pid(first) != pid(second),
          f"footage.log shows a new start:\n{first}\n{second}")
    check(log_text("app.log").count("footage: служба превью запущена") >= 2, "app.log notes both starts")
    check(prog.quit() == 0, "quit")
    print("footage media scenario: ok")
finally:
    prog.kill()
    shutil.rmtree(home, ignore_errors=True)

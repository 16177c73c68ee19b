"""The footage library through --stdio over a tree of clips made by ffmpeg: a source added and
scanned, the item list, an exclusion, rescans that see deleted and new files, the search for
footage folders, a source taken over by its parent, the page's data, the save at quit and a
damaged footage.json kept aside."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402

BIN = sys.argv[1]
home = tempfile.mkdtemp(prefix="tw-footage-")
env = fresh_env(home)
# The fixture's Downloads and Desktop folders are for the folder search; with the inbox's clock
# a month on, their new files are not the inbox's fresh ones.
env["TW_CLOCK_OFFSET_S"] = str(30 * 86400)
app = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
H = lambda *p: os.path.join(home, *p)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def ffmpeg(out, *src):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *src, out], check=True)


# ---- the fixture ----
os.makedirs(H("tmp"), exist_ok=True)
clip, still = H("tmp", "clip.mp4"), H("tmp", "still.png")
ffmpeg(clip, "-f", "lavfi", "-i", "testsrc=size=64x36:rate=5", "-t", "0.4", "-pix_fmt", "yuv420p")
ffmpeg(still, "-f", "lavfi", "-i", "testsrc=size=64x36", "-frames:v", "1")


def put(src, *parts):
    path = H(*parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(src, path)
    return path


lib = H("Videos", "Library")
put(clip, "Videos", "Library", "a.mp4")
for n in (1, 2, 3):
    put(clip, "Videos", "Library", "Smoke", f"smoke_{n}.mp4")
put(clip, "Videos", "Library", "Fire", "fire_1.mp4")
put(clip, "Videos", "Library", "Fire", "fire_2.MP4")
put(still, "Videos", "Library", "Fire", "spark.png")
put(clip, "Videos", "Library", "Private", "p1.mp4")
put(clip, "Videos", "Library", "Private", "p2.mp4")
# What a source walk never takes.
for skipped in ((".hidden", "h.mp4"), ("footage_cache", "c.mp4"), ("Proj.dra", "d.mp4"), ("__MACOSX", "m.mp4")):
    put(clip, "Videos", "Library", *skipped)
put(clip, "Videos", "Library", "clip.mp4.part")
open(H("Videos", "Library", "empty.mp4"), "w").close()
open(H("Videos", "Library", "notes.txt"), "w").write("x")
os.symlink(H("Videos", "Library", "a.mp4"), H("Videos", "Library", "link.mp4"))
# Folders for the search: a pack, stills named like a category, phone pictures, a website.
for n in range(1, 9):
    put(clip, "Videos", "Light Leaks", f"leak_{n:02}.mp4")
    put(still, "Downloads", "Glitch", f"g{n}.png")
    put(still, "Desktop", "Phone", f"IMG_{n:04}.png")
for n in range(1, 11):
    put(clip, "Documents", "site", f"v{n}.mp4")
open(H("Documents", "site", "index.html"), "w").write("<html>")

EXPECTED = sorted(["a", "smoke_1", "smoke_2", "smoke_3", "fire_1", "fire_2", "spark", "p1", "p2"])
KEYS = ["id", "path", "name", "source", "dir", "ext", "size", "mtime", "still", "w", "h", "fps", "dur",
        "codec", "pix_fmt", "alpha", "black_bg", "audio", "poster", "sprite", "frames", "fw", "fh",
        "preview", "play_original", "scrub", "view", "ready", "err", "loop", "inbox", "at"]


def item_id(path):
    st = os.stat(path)
    text = f"{path}|{st.st_size}|{int(st.st_mtime)}"  # letter case kept: this file system keeps it
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def names(items):
    return sorted(i["name"] for i in items)


def source_state(state, path):
    return next((s for s in state["sources"] if s["path"] == path), None)


prog = Program(BIN, env)
try:
    # ---- a fresh library ----
    st = prog.call("footage_state")
    check(st["sources"] == [] and st["total"] == 0 and st["scanning"] is False, f"fresh state {st}")
    check(st["cache_limit"] == 5368709120 and st["stock_route"] == "auto" and st["stock_direct"] is None, st)
    check(list(st)[-1] == "seq", "the state carries its sequence number last")
    check(not os.path.exists(os.path.join(app, "footage.json")), "the start-up writes no footage.json")
    check(prog.call("footage_items") == [], "no items yet")
    check(prog.call("footage_data_get") == {}, "no page data yet")

    # ---- adding a source scans it ----
    try:
        prog.call("footage_add_source", {"path": H("nowhere")})
        raise AssertionError("a missing folder was added")
    except CallFailed as e:
        check(e.args[0] == "Папка не найдена", e.args[0])
    mark = prog.mark()
    st = prog.call("footage_add_source", {"path": f"  {lib}/ "})
    check([s["path"] for s in st["sources"]] == [lib], f"stored in tidy form: {st['sources']}")
    prog.wait_event("footage-state", lambda p: (s := source_state(p, lib)) and s["scanning"], since=mark)
    done = prog.wait_event("footage-state", lambda p: (s := source_state(p, lib)) and not s["scanning"] and s["n"] == 9,
                           since=mark)
    check(done["total"] == 9 and done["scanning"] is False, done)
    sent = [i for p in prog.events_named("footage-items", since=mark) for i in p["items"]]
    check(names(sent) == EXPECTED, f"footage-items of the scan: {names(sent)}")
    # Every state has a number of its own, and the one the page keeps last is the scan's end
    # (a state sent late by a slower thread comes with a smaller number).
    seqs = [p["seq"] for p in prog.events_named("footage-state", since=mark)]
    check(len(set(seqs)) == len(seqs), f"sequence numbers differ: {seqs}")
    last = prog.states("footage-state", since=mark)[-1]
    check(last["seq"] == max(seqs) and not source_state(last, lib)["scanning"], f"the last state kept: {last}")

    # ---- the item list ----
    items = prog.call("footage_items")
    check(names(items) == EXPECTED, names(items))
    check(all(list(i) == KEYS for i in items), "32 keys in their order")
    order = [(i["source"], i["dir"], i["name"]) for i in items]
    check(order == sorted(order), f"sorted by source, dir, name: {order}")
    by = {i["name"]: i for i in items}
    fire2 = by["fire_2"]
    check(fire2["ext"] == "mp4" and fire2["dir"] == "Fire" and fire2["source"] == lib, fire2)
    check(fire2["id"] == item_id(fire2["path"]), "the id is the hash of path, size and last-write second")
    check(by["spark"]["still"] is True and by["a"]["still"] is False and by["a"]["dir"] == "", "stills and dirs")
    check(by["a"]["size"] == os.path.getsize(H("Videos", "Library", "a.mp4")), "sizes")
    check(by["a"]["at"] >= by["a"]["mtime"] > 0, "arrival time")
    check(by["a"]["scrub"] is None and by["a"]["fps"] == 0 and by["a"]["ready"] is False, "media members at defaults")

    # ---- an exclusion hides a folder ----
    private = H("Videos", "Library", "Private")
    ids_private = {by["p1"]["id"], by["p2"]["id"]}
    mark = prog.mark()
    prog.call("footage_set_exclude", {"path": lib, "exclude": [private, "relative/x", lib, private.upper() + "/"]})
    gone = prog.wait_event("footage-removed", since=mark)
    check(set(gone["ids"]) == ids_private, f"removed {gone}")
    check(prog.call("footage_get_exclude", {"path": lib}) == [private], "the stored exclusions")
    prog.wait_event("footage-state", lambda p: source_state(p, lib)["n"] == 7 and not p["scanning"], since=mark)
    check("p1" not in names(prog.call("footage_items")), "excluded items are gone")
    try:
        prog.call("footage_set_exclude", {"path": H("Downloads"), "exclude": []})
        raise AssertionError("an exclusion outside every source was stored")
    except CallFailed as e:
        check(e.args[0] == "Папка не подключена", e.args[0])

    # ---- rescans: a deleted file leaves, a new one comes ----
    smoke3 = H("Videos", "Library", "Smoke", "smoke_3.mp4")
    id3 = item_id(smoke3)
    mark = prog.mark()
    os.remove(smoke3)
    gone = prog.wait_event("footage-removed", since=mark, timeout=10)
    check(gone["ids"] == [id3], f"the deleted file left the index: {gone}")
    fire3 = put(clip, "Videos", "Library", "Fire", "fire_3.mp4")
    came = prog.wait_event("footage-items", lambda p: any(i["path"] == fire3 for i in p["items"]), since=mark, timeout=10)
    check(len(came["items"]) == 1, came)
    check(prog.events_named("footage-removed", since=mark) == [gone], "nothing else left")
    new_dir = put(clip, "Videos", "Library", "Fire", "More", "fire_4.mp4")
    id4 = item_id(new_dir)
    prog.wait_event("footage-items", lambda p: any(i["path"] == new_dir and i["dir"] == "Fire/More" for i in p["items"]),
                    since=mark, timeout=10)
    # A recorded folder deleted: the whole source is scanned again.
    mark = prog.mark()
    shutil.rmtree(H("Videos", "Library", "Fire", "More"))
    gone = prog.wait_event("footage-removed", since=mark, timeout=10)
    check(gone["ids"] == [id4], gone)
    prog.wait_event("footage-state", lambda p: source_state(p, lib)["n"] == 7 and not p["scanning"], since=mark)

    # ---- finding footage on the computer ----
    mark = prog.mark()
    found = prog.call("footage_find")
    final = prog.events_named("footage-find-progress", since=mark)[-1]
    check(final["current"] == "" and final["visited"] > 0 and final["found"] > 0, final)
    paths = [f["path"] for f in found]
    check(H("Documents", "site") not in paths, "a website folder is passed over")
    check(list(found[0]) == ["path", "name", "parent", "count", "videos", "stills", "bytes", "sample", "hint",
                             "likely", "known"], "keys of a found folder")
    f = {x["name"]: x for x in found}
    check(set(f) == {"Library", "Light Leaks", "Glitch", "Phone"}, f"found {paths}")
    check(found[0]["name"] == "Library" and f["Library"]["known"] and f["Library"]["count"] == 9, found[0])
    leaks = f["Light Leaks"]
    check(leaks["hint"] == "Блики" and leaks["likely"] and not leaks["known"] and leaks["videos"] == 8, leaks)
    check(leaks["parent"] == H("Videos") and len(leaks["sample"]) == 6, leaks)
    check(f["Glitch"]["hint"] == "Глитчи" and not f["Glitch"]["likely"], f["Glitch"])
    check(f["Phone"]["hint"] == "" and not f["Phone"]["likely"], f["Phone"])
    check(prog.call("footage_find_stop") is None, "stop replies null")

    # ---- a second source, then its parent takes both over ----
    leaks_dir = H("Videos", "Light Leaks")
    mark = prog.mark()
    prog.call("footage_add_source", {"path": leaks_dir})
    prog.wait_event("footage-state", lambda p: (s := source_state(p, leaks_dir)) and s["n"] == 8 and not p["scanning"],
                    since=mark)
    videos = H("Videos")
    mark = prog.mark()
    st = prog.call("footage_add_source", {"path": videos})
    check([s["path"] for s in st["sources"]] == [videos], f"nested sources absorbed: {st['sources']}")
    prog.wait_event("footage-state", lambda p: source_state(p, videos)["n"] == 15 and not p["scanning"], since=mark)
    check(prog.call("footage_get_exclude", {"path": videos}) == [private], "the exclusion moved to the parent")
    check({i["source"] for i in prog.call("footage_items")} == {videos}, "items report the parent")
    # Another letter case names another folder here; a trailing slash is the same one.
    st = prog.call("footage_remove_source", {"path": videos.upper() + "/"})
    check([s["path"] for s in st["sources"]] == [videos], f"another case removes nothing: {st['sources']}")
    mark = prog.mark()
    st = prog.call("footage_remove_source", {"path": videos + "/"})
    check(st["sources"] == [] and st["total"] == 0, st)
    check(len(prog.wait_event("footage-removed", since=mark)["ids"]) == 15, "the removed source's items leave")
    mark = prog.mark()
    prog.call("footage_add_source", {"path": lib})

    # ---- the page's data, and the save at quit ----
    check(prog.call("footage_data_set", {"data": {"v": 1, "fav": ["x"]}}) is None, "data stored")
    check(prog.call("footage_data_get") == {"v": 1, "fav": ["x"]}, "data read back")
    prog.wait_event("footage-state", lambda p: p["total"] == 9 and not p["scanning"], since=mark)
    check(prog.quit() == 0, "quit ends the program")
finally:
    prog.kill()

conf = json.load(open(os.path.join(app, "footage.json")))
check(list(conf) == ["sources", "data", "cache_limit", "all", "stock_route", "exclude", "inbox"], list(conf))
check(conf["sources"] == [lib] and conf["exclude"] == {} and conf["data"] == {"v": 1, "fav": ["x"]}, conf)
check(list(conf["inbox"]) == ["clip_off", "dirs", "orders", "picked", "off", "hidden"], conf["inbox"])
index = json.load(open(os.path.join(app, "footage_index.json")))
check(sorted(i["name"] for i in index["items"]) == sorted(["a", "smoke_1", "smoke_2", "fire_1", "fire_2", "fire_3",
                                                           "spark", "p1", "p2"]), "the index holds the items at quit")

# ---- a restart reads the index; a damaged footage.json is kept aside ----
prog = Program(BIN, env)
try:
    check(len(prog.call("footage_items")) == 9, "items come back from the index")
    prog.quit()
finally:
    prog.kill()
with open(os.path.join(app, "footage.json"), "w") as f:
    f.write('{"sources": null}')
prog = Program(BIN, env)
try:
    st = prog.call("footage_state")
    check(st["sources"] == [] and st["total"] == 0, st)
    check(os.path.exists(os.path.join(app, "footage.json.bad")), "the damaged file is kept aside")
    prog.quit()
finally:
    prog.kill()
shutil.rmtree(home, ignore_errors=True)
print("ok")

"""Letter case in the footage keys through --stdio. Names that differ only in case are two files
here: "a.png" and "A.png" in Downloads (the same bytes, the same second) are two inbox items, and
"x/Foo" and "x/foo" can both be extra inbox folders. What an earlier build wrote with every key
lower-cased keeps loading: a source's exclusions, an item (its id, its cached poster, its use and
the page's favourite, collection and use of it) and an inbox file hidden by it; a second start
changes nothing more."""
import hashlib
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check, wait_until  # noqa: E402

BIN = sys.argv[1]
home = tempfile.mkdtemp(prefix="tw-case-")
env = fresh_env(home)
H = lambda *p: os.path.join(home, *p)
app = H(".local", "share", "com.quorbel.tarnwickcorvel")
cache = H(".local", "share", "Tarnwick", "Corvel", "footage_cache")
for d in (app, H("Downloads"), H("x", "Foo"), H("x", "foo"), H("Videos", "Lib", "Out"), os.path.join(cache, "posters")):
    os.makedirs(d, exist_ok=True)


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def key(text, size, mtime):
    return hashlib.sha256(f"{text}|{size}|{mtime}".encode()).hexdigest()[:16]


def ids_of(path):
    """This build's id of a file, and the lower-cased one of earlier builds."""
    st = os.stat(path)
    return key(path, st.st_size, int(st.st_mtime)), key(path.lower(), st.st_size, int(st.st_mtime))


# Two spellings of one name, the same bytes and second; and a file an earlier build hid.
now = int(time.time())
for name in ("a.png", "A.png"):
    os.utime(put(H("Downloads", name), b"\x89PNG same bytes"), (now, now))
hidden = put(H("Downloads", "Hidden.png"), b"\x89PNG hidden")

# A library of an earlier build: its source's exclusions under the lower-cased key, an item keyed
# by its lower-cased path with a cached poster, and the page's data about it.
src = H("Videos", "Lib")
clip = put(H("Videos", "Lib", "Clip.mp4"), b"not really a video")
put(H("Videos", "Lib", "Out", "o.mp4"), b"out")
new_id, old_id = ids_of(clip)
check(new_id != old_id, "the fixture's path has capitals")
old_poster = put(os.path.join(cache, "posters", f"{old_id}.webp"), b"poster")
st = os.stat(clip)
item = {"id": old_id, "path": clip, "name": "Clip", "source": src, "dir": "", "ext": "mp4", "size": st.st_size,
        "mtime": int(st.st_mtime), "still": False, "poster": old_poster, "ready": True}
json.dump({"items": [item], "used": {old_id: now}}, open(os.path.join(app, "footage_index.json"), "w"))
folded_src = "\\" + src.lstrip("/").replace("/", "\\").lower()
conf = {"sources": [src], "exclude": {folded_src: [H("Videos", "Lib", "Out")]},
        "data": {"v": 1, "fav": [old_id], "collections": [{"id": "c1", "name": "Дым", "items": [old_id, "other"]}],
                 "used": {old_id: [2, 1000], "other": [1, 5]}},
        "inbox": {"hidden": [[ids_of(hidden)[1], now]]}}
json.dump(conf, open(os.path.join(app, "footage.json"), "w"))


def start():
    p = Program(BIN, env)
    p.call("footage_state")
    return p


def inbox_names(p):
    return sorted(os.path.basename(i["path"]) for i in p.call("footage_items") if i["source"] == "inbox")


def library(p):
    return [i for i in p.call("footage_items") if i["source"] != "inbox"]


def check_carried(p):
    lib = library(p)
    check([i["path"] for i in lib] == [clip], f"the exclusion still holds: {lib}")
    it = lib[0]
    new_poster = os.path.join(cache, "posters", f"{new_id}.webp")
    check(it["id"] == new_id and it["poster"] == new_poster, f"the item's id and poster carried over: {it}")
    check(os.path.isfile(new_poster) and not os.path.exists(old_poster), "the cached poster renamed with it")
    check(p.call("footage_get_exclude", {"path": src}) == [H("Videos", "Lib", "Out")], "the exclusions")
    data = p.call("footage_data_get")
    check(data["fav"] == [new_id] and data["collections"][0]["items"] == [new_id, "other"], f"the page's data: {data}")
    check(data["used"] == {new_id: [2, 1000], "other": [1, 5]}, f"the page's uses: {data['used']}")
    saved = json.load(open(os.path.join(app, "footage.json")))
    check(list(saved["exclude"]) == ["\\" + src.lstrip("/").replace("/", "\\")], f"stored under this build's key: {saved}")


p = start()
try:
    names = wait_until(lambda: (n := inbox_names(p)) and "a.png" in n and "A.png" in n and n, "both spellings listed")
    check(names == ["A.png", "a.png"], f"two inbox items, the hidden one left out: {names}")
    ids = {os.path.basename(i["path"]): i["id"] for i in p.call("footage_items") if i["source"] == "inbox"}
    check(ids["a.png"] == ids_of(H("Downloads", "a.png"))[0] and ids["a.png"] != ids["A.png"], f"ids {ids}")
    check_carried(p)
    stored = lambda: {i["path"]: i["id"] for i in json.load(open(os.path.join(app, "footage_index.json")))["items"]}
    wait_until(lambda: stored().get(clip) == new_id, "the index written with the new id", timeout=20)

    # Two folders whose names differ only in case; removing one leaves the other.
    for d in (H("x", "Foo"), H("x", "foo")):
        check(p.call("footage_inbox_add_dir", {"path": d}) is None, f"add {d}")
    check(p.call("footage_inbox_state")["dirs"] == [H("x", "Foo"), H("x", "foo")], "both folders")
    p.call("footage_inbox_add_dir", {"path": H("x", "foo") + "/"})
    p.call("footage_inbox_rm_dir", {"path": H("x", "foo")})
    check(p.call("footage_inbox_state")["dirs"] == [H("x", "Foo")], "the other stays")
finally:
    p.quit()

# A second start: the keys are this build's already, and nothing moves again.
p = start()
try:
    check_carried(p)
    wait_until(lambda: inbox_names(p) == ["A.png", "a.png"], "the inbox as before")
finally:
    p.quit()
print("ok")

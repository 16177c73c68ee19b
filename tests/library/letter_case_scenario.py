"""Letter case in the sound library's keys through --stdio. "Boom Deep.wav" and "boom deep.wav"
are two files here: both are listed, each with its own length, use count and trimmed copy, and
their keys in the stored files stay apart. What an earlier build wrote with every key lower-cased
(the layout file's collections, tags, names, kind and folder cover; the lengths, the trim store
and the use figures) is carried over at start to "Hits/Rain Heavy.wav", the file it named; a key
that still names a file ("boom deep.wav") stays that file's, and one that names nothing stays as
it was. A second start changes nothing more."""
import json
import os
import struct
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check  # noqa: E402

BIN = sys.argv[1]
home = tempfile.mkdtemp(prefix="tw-lcase-")
env = fresh_env(home)
env["TW_VENDOR_URL"] = "http://127.0.0.1:9"  # no server library
app = os.path.join(home, ".local", "share", "com.quorbel.tarnwickcorvel")
lib = os.path.join(home, "Звуки")
os.makedirs(os.path.join(lib, "Hits"))
RATE = 8000


def wav(path, silence, tone):
    """`silence` s of silence on each side of `tone` s of a tone: the trim cuts the silence."""
    quiet = b"\0\0" * int(RATE * silence)
    loud = b"".join(struct.pack("<h", 12000 if (i // 10) % 2 else -12000) for i in range(int(RATE * tone)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(quiet + loud + quiet)
    return path


upper = wav(os.path.join(lib, "Boom Deep.wav"), 0.5, 1.0)  # 2 s, with silent edges
lower = wav(os.path.join(lib, "boom deep.wav"), 0, 3.0)  # 3 s, nothing to cut
rain = wav(os.path.join(lib, "Hits", "Rain Heavy.wav"), 0, 1.5)


def key(path):
    return path.replace("/", "\\")


def folded(path):
    return key(path).lower()


def load(name):
    with open(os.path.join(app, name), encoding="utf-8") as f:
        return json.load(f)


def save(name, obj):
    with open(os.path.join(app, name), "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False)


def stored():
    out = {}
    for n in ("sfx_data_v2.json", "sfx_durs.json", "sfx_trims.json", "sfx_stats.json"):
        with open(os.path.join(app, n), "rb") as f:
            out[n] = f.read()
    return out


# The source folder, connected by a first run.
p = Program(BIN, env)
check(p.call("add_sfx_path", {"path": lib}) == [lib], "the folder connected")
p.quit()

# What an earlier build left: every key lower-cased.
st = os.stat(rain)
copies = os.path.join(home, "Documents", "Tarnwick_Exports", "Обрезанные звуки", "Hits")
os.makedirs(copies)
old_copy = wav(os.path.join(copies, "Rain Heavy.wav"), 0, 1.2)
now = int(time.time())
save("sfx_data_v2.json", {
    "folders": [{"name": "Избранное", "color": "#ffffff", "icon": "⭐"}, {"name": "Дождь", "color": "#fff", "icon": "📁"}],
    "tags": [{"name": "Удары", "color": "#ff4f4f", "icon": ""}],
    "folder_associations": {"hits/rain heavy.wav": ["Дождь", "Избранное"], "boom deep.wav": ["Избранное"],
                            "gone.wav": ["Дождь"]},
    "tag_associations": {"hits/rain heavy.wav": ["Удары"]},
    "kind_hidden": [], "kind_overrides": {"hits/rain heavy.wav": "none"},
    "disk_covers": {folded(os.path.join(lib, "Hits")): "a:3", folded(lib): "ic:bolt:#ff8800"},
    "names": {"hits/rain heavy.wav": "Ливень"},
})
save("sfx_durs.json", {folded(rain): [st.st_size, int(st.st_mtime), 7.25]})
save("sfx_trims.json", {"folders": [], "files": [folded(rain)], "off": [],
                        "items": {folded(rain): {"size": st.st_size, "mtime": int(st.st_mtime), "out": old_copy,
                                                 "lead": 0.1, "tail": 0.2, "dur": 1.2}}})
save("sfx_stats.json", {"stats": {"hits/rain heavy.wav": {"score": 5.0, "last_used": now, "type": "sound"},
                                  "tarnwick/boom_deep.mp3": {"score": 3.0, "last_used": now, "type": "sound"}}})


def listed(p):
    return {i["path"]: i for i in p.call("get_sfx_files", {"aiEnabled": True})}


p = Program(BIN, env)
try:
    # Carried over at start.
    m = p.call("load_sfx_metadata", {})
    R = "Hits/Rain Heavy.wav"
    check(m["folder_associations"] == {R: ["Дождь", "Избранное"], "boom deep.wav": ["Избранное"], "gone.wav": ["Дождь"]},
          f"collections: {m['folder_associations']}")
    check(m["tag_associations"] == {R: ["Удары"]} and m["names"] == {R: "Ливень"} and m["kind_overrides"] == {R: "none"},
          f"tags, names, kinds: {m}")
    check(m["disk_covers"] == {key(os.path.join(lib, "Hits")): "a:3", key(lib): "ic:bolt:#ff8800"}, f"covers: {m['disk_covers']}")
    items = listed(p)
    check(sorted(items) == sorted([upper, lower, rain]), f"both spellings listed: {sorted(items)}")
    r = items[rain]
    check(r["dur"] == 7.25, f"the length kept from the cache, not measured again: {r['dur']}")
    check(r["trim"] == {"path": old_copy, "lead": 0.1, "tail": 0.2, "dur": 1.2}, f"the trim: {r.get('trim')}")
    check(r["score"] == 5.0, f"the use: {r['score']}")
    check(load("sfx_stats.json")["stats"]["tarnwick/boom_deep.mp3"]["score"] == 3.0, "a server row's key stays")

    # Each spelling is a file of its own: its length, its use count, its trimmed copy.
    measured = p.call("sfx_durations", {})
    check(sorted(measured) == sorted([upper, lower]) and abs(measured[upper] - 2.0) < 0.01 and
          abs(measured[lower] - 3.0) < 0.01, f"two lengths: {measured}")
    check(p.call("log_sfx_event", {"filename": "Boom Deep.wav", "eventType": "drag"}) is None, "a use")
    cut = p.call("sfx_trim_file", {"path": upper})
    check(cut["path"] == os.path.join(os.path.dirname(copies), "Звуки", "Boom Deep.wav"), f"its own copy name: {cut}")
    check(p.call("sfx_trim_file", {"path": lower}).get("path") is None, "nothing to cut in the other")
    items = listed(p)
    a, b = items[upper], items[lower]
    check(abs(a["dur"] - 2.0) < 0.01 and abs(b["dur"] - 3.0) < 0.01, f"lengths {a['dur']} {b['dur']}")
    check(a["score"] == 8.0 and b["score"] == 0, f"uses {a['score']} {b['score']}")
    check(a["trim"]["path"] == cut["path"] and "path" not in b["trim"], f"trims {a['trim']} {b['trim']}")
    trims = load("sfx_trims.json")
    check(sorted(trims["files"]) == sorted([key(rain), key(upper), key(lower)]), f"the store's files: {trims['files']}")
    check(sorted(load("sfx_durs.json")) == sorted([key(rain), key(upper), key(lower)]), "the lengths' keys")
    # The page's layout with one spelling a favourite, in a collection and with a tag.
    m["folder_associations"]["Boom Deep.wav"] = ["Избранное", "Дождь"]
    m["tag_associations"]["boom deep.wav"] = ["Удары"]
    check(p.call("save_sfx_metadata", {"data": m}) is None, "saved")
finally:
    p.quit()

# A second start: the keys are this build's, and nothing moves again.
before = stored()
p = Program(BIN, env)
try:
    m = p.call("load_sfx_metadata", {})
    check(m["folder_associations"]["Boom Deep.wav"] == ["Избранное", "Дождь"], "one spelling's collections")
    check(m["folder_associations"]["boom deep.wav"] == ["Избранное"], "the other's")
    check(m["tag_associations"] == {"Hits/Rain Heavy.wav": ["Удары"], "boom deep.wav": ["Удары"]}, f"tags {m}")
    items = listed(p)
    check(items[upper]["score"] == 8.0 and items[lower]["score"] == 0 and items[rain]["score"] == 5.0, "the uses")
    check(p.call("sfx_durations", {}) == {}, "nothing to measure")
    check(stored() == before, "the stored files as they were")
finally:
    p.quit()
print("ok")

"""The library store through --stdio: both files folders move to a folder on another file system
(a tmpfs) and become links there, then come back, every file intact; a store on a disk that is
gone is reported missing and moving back gives empty folders; a move that runs out of room keeps
the folder's link, so nothing is left behind unreachable at the old place."""
import os
import sys

from driver import CallFailed, Program, check, digest, err_of, sound_row, music_row, start

binary, tmp, disk, small = sys.argv[1:5]
vendor, env, dirs = start(tmp, binary)
vendor.manifest("sfx", [sound_row("whoosh.wav", "Свист", en="Whoosh"), sound_row("big.wav", "Большой", en="Big"),
                        sound_row("late.wav", "Поздний")])
vendor.manifest("music", [music_row("calm.wav", "Calm")])
vendor.file("sfx", "whoosh.wav", 0.5, 600)
vendor.file("sfx", "big.wav", 6.0, 300)
vendor.file("sfx", "late.wav", 0.3, 900)
vendor.file("music", "calm.wav", 0.5, 220)
FOLDERS = {"music": dirs.files("music"), "sfx": dirs.files("sfx")}


def contents(top):
    """Relative path -> digest of every file below `top` (reached through a link at `top`)."""
    out = {}
    for d, subs, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, top)] = digest(p)
    return out


def size_below(top):
    return sum(os.lstat(os.path.join(d, n)).st_size for d, _, names in os.walk(top) for n in names)


prog = Program(binary, env)
try:
    # The lists bring the manifests, which name the readable copies.
    for section in ("sfx", "music"):
        prog.call("get_sfx_files", {"aiEnabled": False, "section": section})
    for f, k in (("whoosh.wav", "sfx"), ("big.wav", "sfx"), ("calm.wav", "music")):
        prog.call("cloud_lib_download", {"file": f, "kind": k})
    before = {k: contents(p) for k, p in FOLDERS.items()}
    check(before["sfx"].keys() == {"whoosh.wav", "big.wav", "named/Whoosh.wav", "named/Big.wav"}, "%r" % before)
    check(prog.call("get_lib_store") == {"path": "", "missing": False,
                                         "bytes": size_below(FOLDERS["music"]) + size_below(FOLDERS["sfx"])},
          "the default places and their bytes")

    # ---- to the other file system: both folders become links, every file comes along ----
    store = os.path.join(disk, "Tarnwick Library")
    check(prog.call("set_lib_store", {"path": disk}) == store, "the reply names the store folder")
    for kind, label in (("music", "Music"), ("sfx", "Sound FX")):
        d = FOLDERS[kind]
        check(os.path.islink(d) and os.readlink(d) == os.path.join(store, label), "%s links to the store" % kind)
        check(contents(d) == before[kind], "%s intact after the move" % kind)
        check(os.stat(os.path.join(d, next(iter(before[kind])))).st_dev == os.stat(disk).st_dev, "%s on the disk" % kind)
    info = prog.call("get_lib_store")
    check(info["path"] == store and info["missing"] is False and info["bytes"] > 0, "the store reported: %r" % info)
    rows = prog.call("get_sfx_files", {"aiEnabled": False, "section": "sfx"})
    check([r["cloud"]["cached"] for r in rows] == [True, False, True], "rows through the link: %r" % rows)
    late = prog.call("cloud_lib_download", {"file": "late.wav", "kind": "sfx"})
    check(os.stat(late).st_dev == os.stat(disk).st_dev, "a later download lands on the disk")
    before["sfx"] = contents(FOLDERS["sfx"])
    check(prog.call("set_lib_store", {"path": disk}) == store, "the same folder again changes nothing")
    for bad in (FOLDERS["sfx"], os.path.join(store, "Music")):
        check(err_of(prog, "set_lib_store", {"path": bad}) == "inside", "a store inside a moving folder: " + bad)
    check(os.path.islink(FOLDERS["sfx"]) and contents(FOLDERS["sfx"]) == before["sfx"], "a refused move touches nothing")

    # ---- back: real folders again, the empty places at the store removed ----
    check(prog.call("set_lib_store", {"path": None}) == "", "moved back")
    for kind in FOLDERS:
        check(not os.path.islink(FOLDERS[kind]) and os.path.isdir(FOLDERS[kind]), "%s is a folder again" % kind)
        check(contents(FOLDERS[kind]) == before[kind], "%s intact after moving back" % kind)
    check(os.listdir(store) == [], "the store's own folder stays, empty")
    check(prog.call("set_lib_store", {"path": "   "}) == "", "a blank path moves back: nothing to do")
    log = open(os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel", "app.log"), encoding="utf-8").read()
    check("Библиотека Tarnwick: хранится " + store in log and "Библиотека Tarnwick: хранится внутри Corvel" in log,
          "the log lines")

    # ---- a move that runs out of room keeps the link of the folder that failed ----
    check(prog.call("set_lib_store", {"path": disk}) == store, "to the disk again")
    e = err_of(prog, "set_lib_store", {"path": small})
    check("No space" in e, "the system's text: " + e)
    small_store = os.path.join(small, "Tarnwick Library")
    check(os.readlink(FOLDERS["music"]) == os.path.join(small_store, "Music"), "music, first, moved")
    check(os.readlink(FOLDERS["sfx"]) == os.path.join(store, "Sound FX"), "sfx keeps its old link")
    left, moved = contents(FOLDERS["sfx"]), contents(os.path.join(small_store, "Sound FX"))
    check(left.keys() | moved.keys() == before["sfx"].keys() and not left.keys() & moved.keys()
          and {**left, **moved} == before["sfx"], "every file at the old place or the new one: %r %r" % (left, moved))
    check("big.wav" in left, "what did not fit is still reached through the link")
    check(prog.call("set_lib_store", {"path": None}) == "", "back once more")
    check(contents(FOLDERS["music"]) == before["music"], "music back")
    back = contents(FOLDERS["sfx"])
    check(back.keys() | moved.keys() == before["sfx"].keys() and os.listdir(os.path.join(store)) == [],
          "nothing stays at the old store: %r" % os.listdir(store))

    # ---- a store whose disk is gone ----
    check(prog.call("set_lib_store", {"path": disk}) == store, "to the disk")
    gone = os.path.join(disk, "unplugged")
    os.rename(store, gone)
    info = prog.call("get_lib_store")
    check(info == {"path": store, "missing": True, "bytes": 0}, "reported missing: %r" % info)
    check(prog.call("set_lib_store", {"path": None}) == "", "moving back without the disk")
    for kind in FOLDERS:
        check(os.path.isdir(FOLDERS[kind]) and not os.path.islink(FOLDERS[kind]) and os.listdir(FOLDERS[kind]) == [],
              "%s is an empty default folder" % kind)
    check(contents(os.path.join(gone, "Music")) == before["music"], "the files stay on the other disk")
finally:
    prog.kill()
    vendor.stop()
print("library store: ok")

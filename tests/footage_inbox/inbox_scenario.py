"""The footage inbox through --stdio, the editor stand-in running with a project whose clips lie in
<tmp>/shoot/A and <tmp>/shoot/B: the state's keys and the guessed project folder; new files in
Downloads, the screenshot folder and the link save folder becoming items of their kinds while the
program runs; the project's folder, the extra folders and the switches; hiding and bringing back;
a drop of 60 files; copies into the project's "Вставки" that never replace a file; pictures from
the clipboard (a PNG twice, a 32-bit bitmap without alpha, the switch off); and the clock moved on
15 days, after which the old items leave. Run by inbox.sh, which sets up the home and the editor."""
import json
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import CallFailed, Program  # noqa: E402
import checks  # noqa: E402
from checks import check, wait_until  # noqa: E402

BIN = sys.argv[1]
TMP = os.environ["TW_TEST_TMP"]
HOME = os.environ["HOME"]
env = dict(os.environ, DISPLAY="", LANG="C.UTF-8")
for k, sub in (("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
    env[k] = os.path.join(HOME, sub)
    os.makedirs(env[k], mode=0o700, exist_ok=True)
APP = os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
EXPORTS = os.path.join(HOME, "Documents", "Tarnwick_Exports")
OWN = os.path.join(EXPORTS, "Скопированные картинки")
DL = os.path.join(HOME, "Downloads")
SHOTS = os.path.join(HOME, "Pictures", "Screenshots")
DESK = os.path.join(HOME, "Desktop")
LINKS = os.path.join(TMP, "links")
SHOOT = os.path.join(TMP, "shoot")
for d in (APP, DL, SHOTS, DESK, LINKS):
    os.makedirs(d, exist_ok=True)
# The link downloader's save folder, as its queue file keeps it.
json.dump({"dir": LINKS, "upd": 0, "items": []}, open(os.path.join(APP, "linkdl.json"), "w"))
def write(path, data=b"media"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def png(w, h, rgba):
    """A PNG file of 8-bit RGBA rows (no filter)."""
    raw = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(data):
    """Width, height, colour type and the RGBA bytes of an 8-bit RGBA PNG; the chunk names in order."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "a PNG signature")
    at, idat, names = 8, b"", []
    while at < len(data):
        n, = struct.unpack(">I", data[at:at + 4])
        t = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + n]
        names.append(t.decode())
        if t == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        if t == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    bpp, stride, out, prev = 4, w * 4, bytearray(), bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return {"w": w, "h": h, "depth": depth, "type": ctype, "rgba": bytes(out), "chunks": names, "zlib": idat[:2]}


def quiet(prog, seconds):
    """Lets the clipboard watcher look at a change (every 500 ms, then 1.5 s before it writes) that
    must come to nothing: nothing tells that nothing happened, so the window is bounded. A slow
    watcher only makes the check weaker, never wrong."""
    with prog.cv:
        prog.cv.wait_for(lambda: False, seconds)


def dib32(w, h, bgra_rows_bottom_up):
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, w * h * 4, 0, 0, 0, 0)
    return header + b"".join(bgra_rows_bottom_up)


def inbox_items(prog):
    return {i["path"]: i for i in prog.call("footage_items") if i["source"] == "inbox"}


def item_appears(prog, path, since, timeout=8):
    """The footage-items event that brings the inbox item of `path`."""
    p = prog.wait_event("footage-items", lambda e: any(i["path"] == path for i in e["items"]), since=since,
                        timeout=timeout)
    return next(i for i in p["items"] if i["path"] == path)


def start(**extra):
    prog = Program(BIN, dict(env, **extra))
    return prog


prog = start()
try:
    # ---- the state: 14 keys in order; the editor's project and the guessed folder ----
    state = wait_until(lambda: (lambda s: s if s["project"] == "Shoot" else None)(prog.call("footage_inbox_state")),
                       "the editor's project in the state", 90)
    check(list(state) == ["project", "guess", "asked", "order", "clip", "own", "clip_to", "shots", "dl", "desk", "msg",
                          "dirs", "off", "days"], f"the keys in order: {list(state)}")
    check(state["days"] == 14 and state["guess"] == SHOOT and state["asked"] is False and state["order"] == "",
          f"guess and question: {state}")
    check(state["own"] == OWN and state["clip_to"] == OWN and state["clip"] is True, f"clipboard folders: {state}")
    check(state["shots"] == [SHOTS] and state["dl"] == DL and state["desk"] == DESK and state["msg"] == [],
          f"the places: {state}")

    # ---- new files while the program runs: Downloads, screenshots, the link folder, the desktop ----
    # (Each is found by the folder watch: well before the 15-second rebuild.)
    for path, kind in ((os.path.join(DL, "clip.mp4"), "dl"), (os.path.join(SHOTS, "shot.png"), "screen"),
                       (os.path.join(LINKS, "Video", "talk.mkv"), "link"), (os.path.join(DESK, "a.png"), "desk"),
                       (os.path.join(DL, "Telegram Desktop", "voice.mov"), "dl")):
        mark = prog.mark()
        t0 = time.monotonic()
        write(path)
        it = item_appears(prog, path, mark, timeout=10)
        check(it["inbox"] == kind and it["dir"] == "" and it["at"] >= it["mtime"], f"{path}: {it}")
        print(f"  {kind}: seen in {time.monotonic() - t0:.2f} s")
    for name in ("notes.txt", ".hidden.mp4", "empty.mp4"):
        write(os.path.join(DL, name), b"" if name == "empty.mp4" else b"x")
    os.symlink(os.path.join(DL, "clip.mp4"), os.path.join(DL, "link.mp4"))
    prog.call("footage_inbox_state", {"pass": True})
    paths = set(inbox_items(prog))
    check(not any(os.path.basename(p) in ("notes.txt", ".hidden.mp4", "empty.mp4", "link.mp4") for p in paths),
          f"no text, dot, empty or linked file: {paths}")

    # ---- the project's folder: its new files are "order", pasted pictures there "clip" ----
    old = write(os.path.join(SHOOT, "A", "take1.mov"))
    for bad, err in ((("", SHOOT), "Нет проекта DaVinci"), (("  ", SHOOT), "Нет проекта DaVinci"),
                     (("Shoot", os.path.join(TMP, "nowhere")), "Папка не найдена")):
        try:
            prog.call("footage_inbox_order", {"project": bad[0], "path": bad[1]})
            check(False, f"{bad} accepted")
        except CallFailed as e:
            check(str(e) == err, f"{bad}: {e}")
    mark = prog.mark()
    check(prog.call("footage_inbox_order", {"project": "Shoot", "path": SHOOT + "/"}) is None, "the folder stored")
    it = item_appears(prog, old, mark)
    check(it["inbox"] == "order", f"a file of the project's folder: {it}")
    state = prog.call("footage_inbox_state")
    check(state["asked"] is True and state["order"] == SHOOT and state["clip_to"] == os.path.join(SHOOT, "Вставки"),
          f"the state after the answer: {state}")
    mark = prog.mark()
    pasted = write(os.path.join(SHOOT, "Вставки", "Скрин 2025-03-14 09-05-07.png"))
    check(item_appears(prog, pasted, mark)["inbox"] == "clip", "a pasted picture in the project's folder")

    # ---- switches and extra folders ----
    mark = prog.mark()
    for _ in range(2):
        prog.call("footage_inbox_source", {"kind": "dl", "on": False})
    check(prog.call("footage_inbox_state")["off"] == ["dl"], "one dl in off after two switches")
    gone = set(prog.wait_event("footage-removed", since=mark)["ids"])
    check(not any(i["inbox"] == "dl" for i in inbox_items(prog).values()) and gone, "downloads left with the switch")
    try:
        prog.call("footage_inbox_source", {"kind": "Screen", "on": False})
        check(False, "a kind in capitals accepted")
    except CallFailed as e:
        check(str(e) == "bad_args", f"Screen: {e}")
    prog.call("footage_inbox_source", {"kind": "dl", "on": True})
    check(prog.call("footage_inbox_state")["off"] == [], "dl back on")
    extra = os.path.join(TMP, "Captures")
    write(os.path.join(extra, "deep", "cap.png"))
    try:
        prog.call("footage_inbox_add_dir", {"path": os.path.join(extra, "deep", "cap.png")})
        check(False, "a file taken as a folder")
    except CallFailed as e:
        check(str(e) == "Папка не найдена", f"add a file: {e}")
    mark = prog.mark()
    prog.call("footage_inbox_add_dir", {"path": f"  {extra}/ "})
    prog.call("footage_inbox_add_dir", {"path": extra})
    check(prog.call("footage_inbox_state")["dirs"] == [extra], "one extra folder, stored tidy")
    check(item_appears(prog, os.path.join(extra, "deep", "cap.png"), mark)["inbox"] == "screen", "an extra folder's file")
    prog.call("footage_inbox_rm_dir", {"path": extra + "/"})
    check(prog.call("footage_inbox_state")["dirs"] == [], "the extra folder removed")

    # ---- hide and bring back ----
    shot = inbox_items(prog)[os.path.join(SHOTS, "shot.png")]
    mark = prog.mark()
    prog.call("footage_inbox_hide", {"ids": [shot["id"]]})
    prog.wait_event("footage-removed", lambda e: shot["id"] in e["ids"], since=mark)
    check(shot["path"] not in inbox_items(prog), "the hidden item is gone")
    mark = prog.mark()
    prog.call("footage_inbox_unhide", {"ids": [shot["id"]]})
    check(item_appears(prog, shot["path"], mark)["id"] == shot["id"], "unhidden, it comes back")

    # ---- a drop of 60 media files takes the first 50 ----
    drops = [write(os.path.join(TMP, "drops", f"d{i:02}.mp4")) for i in range(60)]
    check(prog.call("footage_inbox_drop", {"paths": drops}) == 50, "50 of 60 dropped")
    kinds = {p: i["inbox"] for p, i in inbox_items(prog).items()}
    check(all(kinds.get(p) == "drop" for p in drops[:50]) and not any(p in kinds for p in drops[50:]),
          "the first 50 are dropped items")
    check(prog.call("footage_inbox_drop", {"paths": [TMP, os.path.join(TMP, "none.mp4"), os.path.join(DL, "notes.txt")]}) == 0,
          "nothing usable: 0")

    # ---- copies into the project's "Вставки" never replace a file ----
    pastes = os.path.join(SHOOT, "Вставки")
    desk_a = inbox_items(prog)[os.path.join(DESK, "a.png")]
    first = prog.call("footage_inbox_copy", {"id": desk_a["id"]})
    second = prog.call("footage_inbox_copy", {"id": desk_a["id"]})
    check((first, second) == (os.path.join(pastes, "a.png"), os.path.join(pastes, "a 2.png")), f"copies: {first}, {second}")
    write(os.path.join(pastes, "b.png"), b"keep")
    mark = prog.mark()
    b_item = item_appears(prog, write(os.path.join(DESK, "b.png"), b"new picture"), mark)
    third = prog.call("footage_inbox_copy", {"id": b_item["id"]})
    check(third == os.path.join(pastes, "b 2.png") and open(os.path.join(pastes, "b.png"), "rb").read() == b"keep"
          and open(third, "rb").read() == b"new picture", "b.png there stays; the copy is b 2.png")
    try:
        prog.call("footage_inbox_copy", {"id": "0000000000000000"})
        check(False, "an unknown id copied")
    except CallFailed as e:
        check(str(e) == "Файл не найден", f"unknown id: {e}")
    prog.call("footage_inbox_order", {"project": "Shoot", "path": ""})
    try:
        prog.call("footage_inbox_copy", {"id": desk_a["id"]})
        check(False, "a copy without a folder")
    except CallFailed as e:
        check(str(e) == "Для этого проекта папка не выбрана", f"declined folder: {e}")
    state = prog.call("footage_inbox_state")
    check(state["asked"] is True and state["order"] == "" and state["clip_to"] == OWN, f"declined: {state}")

    # ---- pictures from the clipboard ----
    def put(path):
        prog.send({"shell": "scenario", "clipboard_image": path})

    def saved_pictures(folder):
        return sorted(f for f in os.listdir(folder) if f.startswith("Скрин ")) if os.path.isdir(folder) else []

    pic = os.path.join(TMP, "pic.png")
    pic_bytes = png(3, 2, [(i * 37) & 255 for i in range(24)])
    open(pic, "wb").write(pic_bytes)
    # The watcher takes only changes after its start: the picture goes on until one is taken.
    mark = prog.mark()
    put(pic)
    try:
        ev = prog.wait_event("footage-inbox", since=mark, timeout=8)
    except AssertionError:
        put(pic)
        ev = prog.wait_event("footage-inbox", since=mark, timeout=15)
    saved = ev["saved"]
    name = os.path.basename(saved)
    check(os.path.dirname(saved) == OWN and len(name) == len("Скрин 2025-03-14 09-05-07.png")
          and name.startswith("Скрин ") and name.endswith(".png"), f"the file's name: {saved}")
    check(open(saved, "rb").read() == pic_bytes, "the PNG is written byte for byte")
    check(inbox_items(prog)[saved]["inbox"] == "clip", "the pasted picture is a clip item")
    # The same picture again writes nothing; another one then does.
    put(pic)
    quiet(prog, 2.5)
    # A bottom-up 32-bit bitmap whose alpha bytes are all 0, large enough for a full deflate window.
    w, h = 128, 64
    rows = [bytes(v for x in range(w) for v in (x & 255, y * 3 & 255, (x + y) & 255, 0)) for y in range(h)]
    dib = os.path.join(TMP, "pic.dib")
    open(dib, "wb").write(dib32(w, h, rows))
    mark = prog.mark()
    put(dib)
    saved2 = prog.wait_event("footage-inbox", since=mark, timeout=15)["saved"]
    check(saved_pictures(OWN) == sorted({name, os.path.basename(saved2)}) and saved2 != saved,
          f"one file of the repeated picture, one of the bitmap: {saved_pictures(OWN)}")
    got = read_png(open(saved2, "rb").read())
    check((got["w"], got["h"], got["type"], got["depth"]) == (w, h, 6, 8), f"8-bit RGBA {w}x{h}: {got['w']}x{got['h']}")
    check(got["zlib"] == b"\x78\x01", f"the fastest deflate: {got['zlib']}")
    check(got["chunks"] == ["IHDR"] + ["IDAT"] * (len(got["chunks"]) - 2) + ["IEND"], f"no other chunks: {got['chunks']}")
    want = b"".join(bytes(v for x in range(w) for v in ((x + y) & 255, y * 3 & 255, x & 255, 255))
                    for y in reversed(range(h)))
    check(got["rgba"] == want, "top row first, red first, opaque")
    # Switched off: nothing is saved.
    prog.call("footage_inbox_source", {"kind": "clip", "on": False})
    check(prog.call("footage_inbox_state")["clip"] is False, "clip off in the state")
    other = os.path.join(TMP, "other.png")
    open(other, "wb").write(png(1, 1, [1, 2, 3, 255]))
    mark = prog.mark()
    put(other)
    quiet(prog, 3)
    check(prog.events_named("footage-inbox", since=mark) == [] and len(saved_pictures(OWN)) == 2,
          "with clip_off nothing is saved")
    keep_ids = {i["id"] for i in inbox_items(prog).values() if i["inbox"] == "drop"}
    all_ids = {i["id"] for i in inbox_items(prog).values()}
    prog.quit()

    # ---- the clock 15 days on: the old items leave, the dropped ones stay ----
    prog = start(TW_CLOCK_OFFSET_S=str(15 * 86400))
    mark = prog.mark()
    prog.call("footage_items")
    removed = set()
    wait_until(lambda: removed.update(*[set(e["ids"]) for e in prog.events_named("footage-removed", since=mark)])
               or removed == all_ids - keep_ids, "the old items removed", 30)
    check({i["id"] for i in inbox_items(prog).values()} == keep_ids, "the dropped files stay whatever their age")
    prog.quit()
finally:
    prog.kill()
print(f"ok: {checks.passed} checks")

"""The server library through --stdio against the vendor stand-in: the list merges manifest rows
with local files, the manifest is asked for again only after its interval and with its entity
tag, downloads land at their path with a readable copy, a body cut mid-way leaves nothing, and
the first tray-language call gives every download its copy under the display name."""
import json
import os
import sys
import tempfile
import time

from driver import (CallFailed, Program, age, check, digest, err_of, music_row, sound_row, start, tag_sent, tone)

binary = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="tw-libsync-")
vendor, env, dirs = start(tmp, binary)
local = os.path.join(tmp, "home", "Звуки")
tone(os.path.join(local, "rain.wav"), 0.5, 300)
tone(os.path.join(local, "Hits", "boom.wav"), 0.5, 200)

# The server library: a base line over plain http is not taken (the vendor's own address is).
vendor.manifest("sfx", [
    "BASE\thttp://elsewhere.example/",
    sound_row("srv_rain.wav", "Rain", en="Rain loop", descr="дождь"),
    sound_row("whoosh_01.wav", "Свист", folder="Переходы", en="Wind whoosh", src="freesound:77:Ann"),
    sound_row("hit_deep.wav", "Удар", en="Deep hit"),
    sound_row("bad name.wav", "Не файл"),
    "short\trow",
])
vendor.manifest("music", [music_row("calm.wav", "Calm"), music_row("drive.wav", "Drive")])
for kind, name, hz in (("sfx", "srv_rain.wav", 500), ("sfx", "whoosh_01.wav", 600), ("sfx", "hit_deep.wav", 90),
                       ("music", "calm.wav", 220), ("music", "drive.wav", 330)):
    vendor.file(kind, name, 1.0, hz)

prog = Program(binary, env)
try:
    prog.call("add_sfx_path", {"path": local})
    MANIFEST = "/api_cutfold_lib.php"

    # ---- the list: cloud rows first in manifest order, then local files; one stable name sort ----
    items = prog.call("get_sfx_files", {"aiEnabled": False, "section": "sfx"})
    names = [(i["name"], "cloud" in i) for i in items]
    check(names == [("boom", False), ("Rain", True), ("rain", False), ("Свист", True), ("Удар", True)],
          "merged name order: %r" % names)
    whoosh = next(i for i in items if i["name"] == "Свист")
    files = dirs.files("sfx")
    check(whoosh["path"] == os.path.join(files, "whoosh_01.wav") and whoosh["rel"] == "tarnwick/whoosh_01.wav"
          and whoosh["sub"] == "Переходы" and whoosh["ext"] == "wav" and whoosh["dur"] == 0.0, "cloud item: %r" % whoosh)
    c = whoosh["cloud"]
    check(c["url"] == vendor.url + "/cutfold_lib/sfx/whoosh_01.wav", "the download address: " + c["url"])
    check(c["kind"] == "sfx" and c["cached"] is False and c["src"] == "freesound:77:Ann" and c["en"] == "Wind whoosh",
          "cloud info: %r" % c)
    ai = [i["name"] for i in prog.call("get_sfx_files", {"aiEnabled": True})]
    check(ai == ["boom", "Rain", "rain", "Свист", "Удар"], "never-used items by name: %r" % ai)
    music = prog.call("get_sfx_files", {"aiEnabled": False, "section": "music"})
    check([(i["name"], i["cloud"]["kind"], i["cloud"]["bpm"]) for i in music] == [("Calm", "", 90.0), ("Drive", "", 90.0)],
          "music rows: %r" % music)
    first = vendor.requests(MANIFEST)
    check([r["query"] for r in first] == ["kind=sfx", "kind=music"], "one request a section: %r" % first)
    check(all(tag_sent(r) is None for r in first), "no tag before there is a copy")
    check(all("user-agent" not in (h.lower() for h in r["headers"]) for r in first),
          "no user agent of the program's own: %r" % [r["headers"] for r in first])
    tag = open(dirs.etag("sfx")).read()
    check(tag.startswith('"') and open(dirs.manifest("sfx"), encoding="utf-8").read().startswith("OK\n"), "copy and tag stored")

    # ---- the interval: 600 s old is fresh, 602 s old is asked for, with the tag; a 304 keeps it ----
    def asked(since):
        return vendor.requests(MANIFEST, "kind=sfx")[since:]

    def listing():
        return prog.call("get_sfx_files", {"aiEnabled": False, "section": "sfx"})

    n = len(vendor.requests(MANIFEST, "kind=sfx"))
    age(dirs.manifest("sfx"), 590)
    listing()
    check(asked(n) == [], "a copy younger than the interval is used as it is")
    before = open(dirs.manifest("sfx"), "rb").read()
    age(dirs.manifest("sfx"), 602)
    listing()
    got = asked(n)
    check(len(got) == 1 and tag_sent(got[0]) == tag, "asked again with the tag: %r" % got)
    check(open(dirs.manifest("sfx"), "rb").read() == before, "a 304 keeps the copy")
    check(time.time() - os.stat(dirs.manifest("sfx")).st_mtime < 60, "and renews its time")
    listing()
    check(len(asked(n)) == 1, "no request within the new interval")
    age(dirs.manifest("sfx"), -3600)
    listing()
    check(len(asked(n)) == 2, "a copy dated in the future is asked for again")

    # A non-"OK" 200, a failing answer and a dead server change nothing; the next call asks again.
    for sc in ({"status": 200, "body": "ERR maintenance", "content_type": "text/plain"}, {"status": 500, "body": "oops"},
               {"drop": True}):
        vendor.scenario({"routes": {MANIFEST + "?kind=sfx": sc}})
        age(dirs.manifest("sfx"), 700)
        k = len(vendor.requests(MANIFEST, "kind=sfx"))
        listing()
        listing()
        # A dropped connection may be tried once more by the HTTP library itself.
        made = len(vendor.requests(MANIFEST, "kind=sfx")) - k
        check(made == 2 or ("drop" in sc and 2 <= made <= 4), "asked on every call after %r: %d" % (sc, made))
        check(open(dirs.manifest("sfx"), "rb").read() == before and open(dirs.etag("sfx")).read() == tag,
              "copy and tag untouched by %r" % sc)

    # A changed manifest without an entity tag replaces the copy and leaves the old tag.
    vendor.scenario({"routes": {MANIFEST + "?kind=sfx": {"etag": None}}})
    vendor.manifest("sfx", [sound_row("srv_rain.wav", "Rain", en="Rain loop"),
                            sound_row("whoosh_01.wav", "Свист", en="Wind whoosh"),
                            sound_row("hit_deep.wav", "Удар", en="Deep hit"),
                            sound_row("new_one.wav", "Новый")])
    age(dirs.manifest("sfx"), 700)
    check("Новый" in [i["name"] for i in listing()], "the new row is listed")
    check(open(dirs.etag("sfx")).read() == tag, "no tag in the answer: the old one stays")
    vendor.scenario({})
    age(dirs.manifest("sfx"), 700)
    listing()
    check(open(dirs.etag("sfx")).read() != tag, "the next answer's tag is stored")

    # ---- the switch and the count ----
    check(prog.call("get_sfx_cloud_lib", {"section": "sfx"}) == {"enabled": True, "count": 4}, "count of sound rows")
    check(prog.call("get_sfx_cloud_lib", {}) == {"enabled": True, "count": 2}, "no section: music")
    check(prog.call("set_sfx_cloud_lib", {"enabled": False, "section": "sfx"}) is None, "switch off")
    check([i for i in listing() if "cloud" in i] == [], "no server rows while off")
    check(prog.call("get_sfx_cloud_lib", {"section": "sfx"})["enabled"] is False, "reported off")
    check(prog.call("get_sfx_cloud_lib", {"section": "music"})["enabled"] is True, "music stays on")
    prog.call("set_sfx_cloud_lib", {"enabled": True, "section": "sfx"})

    # ---- downloads ----
    path = prog.call("cloud_lib_download", {"file": "whoosh_01.wav", "kind": "sfx"})
    check(path == os.path.join(files, "whoosh_01.wav"), "the download's path: " + path)
    check(digest(path) == digest(os.path.join(vendor.lib, "sfx", "whoosh_01.wav")), "the server's bytes")
    copy = os.path.join(files, "named", "Wind whoosh.wav")
    check(os.path.exists(copy) and os.stat(copy).st_ino == os.stat(path).st_ino, "the English copy is a hard link")
    check(next(i for i in listing() if i["name"] == "Свист")["cloud"]["cached"] is True, "the row is cached now")
    got = vendor.requests("/cutfold_lib/sfx/whoosh_01.wav")
    check(all("user-agent" not in (h.lower() for h in r["headers"]) for r in got),
          "a download carries no header of the program's own: %r" % [r["headers"] for r in got])
    k = len(got)
    check(prog.call("cloud_lib_download", {"file": "whoosh_01.wav", "kind": "sfx"}) == path, "a second call")
    check(len(vendor.requests("/cutfold_lib/sfx/whoosh_01.wav")) == k, "fetches nothing")
    music_path = prog.call("cloud_lib_download", {"file": "calm.wav"})
    check(music_path == os.path.join(dirs.files("music"), "calm.wav"), "no kind: music")
    check(os.path.exists(os.path.join(dirs.files("music"), "named", "Calm.wav")), "music copy under its name")

    for bad in ("a b.wav", ".wav", "x" * 76 + ".wav", "../x.wav"):
        check(err_of(prog, "cloud_lib_download", {"file": bad, "kind": "sfx"}) == "bad file", bad)
    check(err_of(prog, "cloud_lib_download", {"file": "srv_rain.wav", "kind": "SFX"}) == "HTTP 404", "SFX is music")

    # A body cut mid-way: an error, nothing at the target, no part file.
    vendor.scenario({"routes": {"/cutfold_lib/sfx/srv_rain.wav": {"cut_after": 3000}}})
    e = err_of(prog, "cloud_lib_download", {"file": "srv_rain.wav", "kind": "sfx"})
    check(e != "" and not e.startswith("HTTP"), "the client's text: " + e)
    check(not os.path.exists(os.path.join(files, "srv_rain.wav")) and not os.path.exists(os.path.join(files, "srv_rain.wav.part")),
          "nothing left of a cut body: %r" % os.listdir(files))

    # Two calls at once on a slow server: one request, both get the path.
    vendor.scenario({"routes": {"/cutfold_lib/sfx/srv_rain.wav": {"chunk_ms": 40}}})
    ids = []
    for _ in range(2):
        ids.append(prog.next_id)
        prog.next_id += 1
        prog.send({"id": ids[-1], "cmd": "cloud_lib_download", "args": {"file": "srv_rain.wav", "kind": "sfx"}})
    with prog.cv:
        check(prog.cv.wait_for(lambda: all(i in prog.replies for i in ids), 30), "both downloads answered")
        replies = [prog.replies.pop(i) for i in ids]
    check(all(r.get("ok") == os.path.join(files, "srv_rain.wav") for r in replies), "both replies: %r" % replies)
    check(len(vendor.requests("/cutfold_lib/sfx/srv_rain.wav")) == 2, "one fetch besides the cut one")
    check(digest(os.path.join(files, "srv_rain.wav")) == digest(os.path.join(vendor.lib, "sfx", "srv_rain.wav")), "whole file")
    vendor.scenario({})

    # A taken copy name of equal size but other bytes is another file: the copy goes to "… 2".
    os.makedirs(os.path.join(files, "named"), exist_ok=True)
    server_hit = os.path.join(vendor.lib, "sfx", "hit_deep.wav")
    with open(server_hit, "rb") as f:
        other = bytearray(f.read())
    other[-1] ^= 0xFF
    with open(os.path.join(files, "named", "Deep hit.wav"), "wb") as f:
        f.write(other)
    prog.call("cloud_lib_download", {"file": "hit_deep.wav", "kind": "sfx"})
    check(os.path.exists(os.path.join(files, "named", "Deep hit 2.wav")), "same size, other bytes: a second name")
    # An equal copy made elsewhere (another disk) is recognised by its bytes.
    os.remove(os.path.join(files, "named", "Deep hit 2.wav"))
    with open(os.path.join(files, "named", "Deep hit 2.wav"), "wb") as f:
        f.write(open(server_hit, "rb").read())
    os.remove(os.path.join(files, "named", "Deep hit.wav"))
    with open(os.path.join(files, "named", "Deep hit.wav"), "wb") as f:
        f.write(other)
    prog.call("cloud_lib_download", {"file": "hit_deep.wav", "kind": "sfx"})
    check(sorted(n for n in os.listdir(os.path.join(files, "named")) if n.startswith("Deep")) == ["Deep hit 2.wav", "Deep hit.wav"],
          "the equal copy is taken, no third name")

    # ---- the one-time check: the first tray-language call gives display-name copies ----
    open(os.path.join(files, "stray.part"), "w").close()
    prog.call("set_tray_lang", {"lang": "en"})
    marker = os.path.join(files, "named", ".restored_ru")
    for _ in range(200):
        if os.path.exists(marker) and os.path.exists(os.path.join(dirs.files("music"), "named", ".restored_ru")):
            break
        time.sleep(0.02)
    named = sorted(os.listdir(os.path.join(files, "named")))
    check({"Свист.wav", "Rain.wav", "Удар.wav", ".restored_ru"} <= set(named), "display-name copies: %r" % named)
    check(not any(n.startswith("stray") for n in named), "a part file is passed over")
    os.remove(os.path.join(files, "named", "Свист.wav"))
    prog.call("set_tray_lang", {"lang": "ru"})
    time.sleep(0.3)
    check(not os.path.exists(os.path.join(files, "named", "Свист.wav")), "the check runs once a process")
    log = open(os.path.join(env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel", "app.log"), encoding="utf-8").read()
    check("Библиотека Tarnwick: проверено копий с понятными именами — " in log, "the check's log line")
finally:
    prog.kill()
    vendor.stop()
print("library sync: ok")

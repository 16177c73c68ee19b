"""Damaged stored files of the sound library through --stdio. A sfx_data_v2.json that cannot be
read beside a valid older sfx_tags.json is shown as the empty record at the first ask of a run
and from then on, also in later runs: the older layout is not converted (no "Migrating old SFX
categories to Folders..." line) and the seed is not offered; the next save writes the file again.
The damaged file is kept aside as <name>.bad, byte for byte. The same damage in music_data.json
gives the empty music record, and in the lengths, trims and use figures (sfx_durs.json,
sfx_trims.json, sfx_stats.json) a start without them: the sound is measured again, has no
trimmed copy and no use."""
import json
import os
import shutil
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check  # noqa: E402

BIN = sys.argv[1]
MIGRATING = "Migrating old SFX categories to Folders..."
META = ["sfx_data_v2.json", "music_data.json"]
ALL = META + ["sfx_durs.json", "sfx_trims.json", "sfx_stats.json"]
# What the strict reading refuses, and the files it is put in.
FORMS = [
    ("zero bytes", b"", ALL),
    ("a byte-order mark", b"\xef\xbb\xbf{}", ALL),
    ("text after the value", b"{} x", ALL),
    ("not UTF-8", b'{"\xff":1}', ALL),
    ("null", b"null", ALL),
    ("a member twice", b'{"folders":[],"folders":[]}', ALL),
    ("tags null", b'{"tags":null}', META),
    ("a collection without its colour", b'{"folders":[{"name":"x","icon":""}]}', META),
]
EMPTY = {"folders": [], "tags": [], "folder_associations": {}, "tag_associations": {}, "kind_hidden": [],
         "kind_overrides": {}, "disk_covers": {}, "names": {}}
OLD = json.dumps({"categories": [{"name": "Удары", "color": "#f00", "icon": "💥"}],
                  "associations": {"Boom.wav": ["Удары"]}}, ensure_ascii=False).encode()


class Run(Program):
    """The program, what it prints besides its messages kept (--stdio sends that to standard error)."""

    def __init__(self, binary, env):
        self.printed = tempfile.TemporaryFile()
        super().__init__(binary, env, stderr=self.printed)

    def migrated(self):
        """After the run: whether it printed the conversion's line."""
        self.printed.seek(0)
        return MIGRATING in self.printed.read().decode(errors="replace").splitlines()


home = tempfile.mkdtemp(prefix="tw-damaged-")
try:
    env = fresh_env(home)
    env["TW_VENDOR_URL"] = "http://127.0.0.1:9"  # no server library
    app = os.path.join(home, ".local", "share", "com.quorbel.tarnwickcorvel")
    lib = os.path.join(home, "Звуки")
    os.makedirs(lib)
    boom = os.path.join(lib, "Boom.wav")
    with wave.open(boom, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x10\x00" * 8000)
    p = Run(BIN, env)
    check(p.call("add_sfx_path", {"path": lib}) == [lib], "the folder connected")
    p.quit()
    tags = os.path.join(app, "sfx_tags.json")

    def read(name):
        with open(os.path.join(app, name), "rb") as f:
            return f.read()

    for what, damaged, files in FORMS:
        for name in os.listdir(app):
            if name.startswith(tuple(ALL)):
                os.remove(os.path.join(app, name))
        with open(tags, "wb") as f:
            f.write(OLD)
        for name in files:
            with open(os.path.join(app, name), "wb") as f:
                f.write(damaged)

        # The first ask of a run, which also carries old keys over, and the asks after it.
        p = Run(BIN, env)
        try:
            for i in range(2):
                check(p.call("load_sfx_metadata", {}) == EMPTY, f"{what}: the empty record ({i})")
                check(p.call("load_sfx_metadata", {"section": "music"}) == EMPTY, f"{what}: the empty music record")
            if "sfx_durs.json" in files:
                measured = p.call("sfx_durations", {})
                check(list(measured) == [boom] and abs(measured[boom] - 1.0) < 0.01, f"{what}: measured again: {measured}")
                item = {i["path"]: i for i in p.call("get_sfx_files", {"aiEnabled": True})}[boom]
                check(item["score"] == 0 and item["dur"] > 0.99 and "path" not in item.get("trim", {}),
                      f"{what}: no use, no trim: {item}")
        finally:
            p.quit()
        check(not p.migrated(), f"{what}: no conversion of the older layout")
        for name in files:
            check(read(name + ".bad") == damaged, f"{what}: {name} kept aside byte for byte")
            check(not os.path.exists(os.path.join(app, name + ".bad.1")), f"{what}: {name} kept aside once")

        # A later run: still the empty record, until a save.
        p = Run(BIN, env)
        try:
            check(p.call("load_sfx_metadata", {}) == EMPTY, f"{what}: the empty record in a later run")
            mine = dict(EMPTY, folders=[{"name": "Моя", "color": "#fff", "icon": "📁"}])
            check(p.call("save_sfx_metadata", {"data": mine}) is None, f"{what}: saved")
            check(p.call("load_sfx_metadata", {}) == mine, f"{what}: the saved record")
        finally:
            p.quit()
        check(not p.migrated(), f"{what}: no conversion in a later run")
        check(read("sfx_tags.json") == OLD, f"{what}: the older layout untouched")
finally:
    shutil.rmtree(home, ignore_errors=True)
print("ok")

"""The fonts feature through --stdio against the vendor stand-in in its TLS mode (font files
plain and zipped from Debian's font packages) and the editor stand-in, with a fontconfig
configuration of the test's own (the DejaVu folder as the system's fonts, the test's
$XDG_DATA_HOME/fonts as the user's): the catalogue, built in and refreshed; installation with its
progress, fontconfig's listing and the editor's "fonts" task; state, favourites, previews and
their cache; removal; an installation that fails at its second file; system styles.

    python3 tests/fonts/stdio_scenario.py <program>
"""
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
VENDOR = os.path.join(REPO, "standins", "vendor")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, VENDOR)
from stdio_driver import Program, fresh_env  # noqa: E402
import fonts as vendor_fonts  # noqa: E402
import checks  # noqa: E402
from checks import check, failure, wait_until as wait_for  # noqa: E402



def err_of(p, cmd, **args):
    return failure(p, cmd, args)


def requests(log, path):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [r for r in map(json.loads, f) if r["path"] == path]


def fc_list(env):
    out = subprocess.run(["fc-list", "--format", "%{file}\n"], env=env, capture_output=True, text=True, check=True)
    return out.stdout.split()


def main(binary):
    tmp = tempfile.mkdtemp(prefix="tw-fonts-")
    procs = []
    try:
        home = os.path.join(tmp, "home")
        env = fresh_env(home)
        data = env["XDG_DATA_HOME"]
        user_fonts = os.path.join(data, "fonts")
        fonts_home = os.path.join(data, "Tarnwick", "Corvel", "fonts")
        cache = os.path.join(data, "Tarnwick", "Corvel", "fonts_cache")
        conf = os.path.join(tmp, "fonts.conf")
        vendor_fonts.write_fontconfig(conf, user_fonts, os.path.join(home, ".cache", "fontconfig"))
        env["FONTCONFIG_FILE"] = conf

        # The vendor stand-in, its https listener the font host.
        log = os.path.join(tmp, "vendor.log")
        scenario = os.path.join(tmp, "scenario.json")
        with open(scenario, "w") as f:
            f.write("{}")
        port_file = os.path.join(tmp, "port")
        # Files that are not fonts, named like fonts, and a good one beside them.
        bad_dir = os.path.join(tmp, "bad-fonts")
        os.makedirs(bad_dir)
        with open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb") as f:
            sans = f.read()
        for name, body in (("Bad-Good.ttf", sans), ("Bad-Page.ttf", b"<html><body>Not Found</body></html>" + b" " * 100),
                           ("Bad-Cut.ttf", sans[:len(sans) // 2])):
            with open(os.path.join(bad_dir, name), "wb") as f:
                f.write(body)
        procs.append(subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file", port_file,
                                       "--tls", os.path.join(tmp, "tls"), "--scenario", scenario, "--log", log,
                                       "--fonts", bad_dir],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read(), "vendor port")
        env["TW_VENDOR_URL"] = "http://127.0.0.1:" + open(port_file).read()
        env["TW_CA_FILE"] = os.path.join(tmp, "tls", "ca.pem")

        # The editor stand-in with the bridge script and its start-up hook, as the integration
        # installs them.
        fusion = os.path.join(data, "DaVinciResolve", "Fusion")
        bdir = os.path.join(fusion, "Scripts", "Utility", "Tarnwick")
        os.makedirs(bdir)
        os.makedirs(os.path.join(fusion, "Tarnwick"))
        shutil.copy(os.path.join(REPO, "src", "bridge", "scripts", "bridge.lua"), bdir)
        with open(os.path.join(fusion, "Tarnwick", "autostart.lua"), "w") as f:
            f.write('local dir = (os.getenv("HOME") or "") .. "/.local/share/DaVinciResolve/Fusion/Scripts/Utility/Tarnwick/"\n'
                    'local fn = assert(loadfile(dir .. "bridge.lua"))\nfn()\n')
        state = os.path.join(tmp, "editor.json")
        with open(state, "w") as f:
            json.dump({"current_project": "", "projects": []}, f)
        env.update(TW_RESOLVE_DIR=os.path.join(REPO, "standins", "editor"), TW_EDITOR_STATE=state,
                   TW_BRIDGE_ANSWER_SECS="20")

        p = Program(binary, env)
        try:
            # The built-in catalogue, then the stand-in's newer one; a second refresh within 12 h asks nothing.
            cat = p.call("fonts_catalog")
            check(cat["from"] == "builtin" and cat["v"] == "2026-11-07", f"built-in catalogue: {cat.get('from')}")
            check(p.call("fonts_catalog_refresh") is True, "refresh takes the newer catalogue")
            cat = p.call("fonts_catalog")
            check(cat["from"] == "site" and cat["v"] == "2026-12-01", "the site's catalogue in use")
            check(p.call("fonts_catalog_refresh") is False, "a second refresh within 12 h")
            check(len(requests(log, "/corvel/fonts/catalog.json")) == 1, "one catalogue request")

            st = p.call("fonts_state")
            check(set(st["system"]) == {"dejavu-sans", "dejavu-serif", "dejavu-sans-mono"} and st["installed"] == {},
                  f"DejaVu is the system's: {st['system']}")
            check(st["dir"] == user_fonts, "the user fonts folder")

            # A three-file family with the editor running: progress 0..3, the end, the files in
            # the user folder and in fontconfig's listing, the editor's task with their paths.
            editor = subprocess.Popen([os.path.join(REPO, "standins", "editor", "bin", "resolve")], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(editor)
            mark = p.mark()
            r = p.call("fonts_install", {"id": "comfortaa"}, timeout=120)
            prog = p.events_named("fonts-progress", mark)
            check([(e["done"], e["total"], e.get("end", False)) for e in prog]
                  == [(0, 3, False), (1, 3, False), (2, 3, False), (3, 3, False), (3, 3, True)], f"progress {prog}")
            check(r == {"ok": True, "files": 3, "resolve_running": False, "resolve_live": True}, f"install reply {r}")
            names = sorted(os.listdir(user_fonts))
            check(names == ["Comfortaa-Bold.ttf", "Comfortaa-Light.ttf", "Comfortaa-Regular.ttf"], f"user fonts {names}")
            listed = fc_list(env)
            check(all(os.path.join(user_fonts, n) in listed for n in names), "fc-list lists them")
            with open(state) as f:
                added = json.load(f).get("fonts_added")
            check(added == [os.path.join(user_fonts, n) for n in ("Comfortaa-Light.ttf", "Comfortaa-Regular.ttf",
                                                                     "Comfortaa-Bold.ttf")], f"editor got {added}")
            editor.terminate()
            editor.wait(10)
            procs.remove(editor)
            with open(os.path.join(fonts_home, "installed.json")) as f:
                entry = json.load(f)["comfortaa"]
            check([x["reg"] for x in entry["files"]] == ["Comfortaa Light (TrueType)", "Comfortaa Regular (TrueType)",
                                                         "Comfortaa Bold (TrueType)"], f"face names {entry}")
            st = p.call("fonts_state")
            check(list(st["installed"]) == ["comfortaa"] and st["installed"]["comfortaa"]["files"] == 3, "state lists it")
            check(err_of(p, "fonts_install", id="lobster-x") == "no_font", "unknown family")

            # Favourites.
            check(p.call("fonts_fav", {"id": "lobster-two", "on": True}) == ["lobster-two"], "fav on")
            check(p.call("fonts_fav", {"id": "comfortaa", "on": True}) == ["comfortaa", "lobster-two"], "newest first")
            check(p.call("fonts_fav", {"id": "nope", "on": True}) == ["comfortaa", "lobster-two"], "unknown ids stay out")
            check(p.call("fonts_fav", {"id": "lobster-two", "on": False}) == ["comfortaa"], "fav off")

            # Previews: the installed files where they are; others downloaded once into the cache
            # (an archive shared by two faces fetched once).
            pv = p.call("fonts_preview", {"id": "comfortaa", "all": False, "regular": True})
            check([e["path"] for e in pv] == [os.path.join(user_fonts, "Comfortaa-Regular.ttf")], f"installed preview {pv}")
            before = len(requests(log, "/corvel/fonts/zip/dejavu.zip"))
            pv = p.call("fonts_preview", {"id": "dejavu-sans", "all": True})
            check([list(e) for e in pv] == [["style", "weight", "italic", "path"]] * 2, "entry keys in order")
            check([os.path.basename(e["path"]) for e in pv] == ["dejavu-sans-DejaVuSans-Regular.ttf",
                                                               "dejavu-sans-DejaVuSans-Bold.ttf"], f"cache files {pv}")
            check(len(requests(log, "/corvel/fonts/zip/dejavu.zip")) == before + 1, "the archive fetched once")
            n = sum(1 for line in open(log))
            old = os.stat(pv[0]["path"]).st_mtime_ns
            os.utime(pv[0]["path"], ns=(old - 10**10, old - 10**10))
            again = p.call("fonts_preview", {"id": "dejavu-sans", "all": True})
            check(again == pv and sum(1 for line in open(log)) == n, "a second preview makes no request")
            check(os.stat(pv[0]["path"]).st_mtime_ns > old - 10**10, "and marks the file shown")
            check(err_of(p, "fonts_preview", id="../x", all=True) == "bad_id", "the id ../x is refused")

            # A cache over 250 MiB trims, oldest first, to at most 200 MiB after a preview that downloads.
            for i in range(4):
                path = os.path.join(cache, f"filler-{i}.ttf")
                with open(path, "wb") as f:
                    f.truncate(65_536_000 + (1 if i == 3 else 0))
                os.utime(path, (1_000_000 + i, 1_000_000 + i))
            total = lambda: sum(os.path.getsize(os.path.join(cache, x)) for x in os.listdir(cache)
                                if os.path.isfile(os.path.join(cache, x)))
            p.call("fonts_preview", {"id": "dejavu-serif", "all": False})
            wait_for(lambda: total() <= 209_715_200, "trimmed to 200 MiB")
            check(not os.path.exists(os.path.join(cache, "filler-0.ttf")) and os.path.exists(
                os.path.join(cache, "dejavu-serif-DejaVuSerif-Regular.ttf")), "oldest went first")
            freed = p.call("fonts_cache_clear")
            check(freed > 0 and total() == 0, f"cache cleared ({freed})")

            # Removal: files and entry gone; a second removal is not ours.
            r = p.call("fonts_remove", {"id": "comfortaa"})
            check(r == {"ok": True, "locked": 0, "resolve_running": False}, f"remove reply {r}")
            check(os.listdir(user_fonts) == [], "files deleted")
            check(p.call("fonts_state")["installed"] == {}, "entry gone")
            check(err_of(p, "fonts_remove", id="comfortaa") == "not_mine", "second removal")

            # A download failure at the second file installs nothing.
            with open(scenario, "w") as f:
                json.dump({"routes": {"/corvel/fonts/files/Comfortaa-Regular.ttf": {"status": 404, "body": "no"}}}, f)
            mark = p.mark()
            check(err_of(p, "fonts_install", id="comfortaa") == "http_404", "404 at the second file")
            check(not any(e.get("end") for e in p.events_named("fonts-progress", mark)), "no end event")
            check(os.listdir(user_fonts) == [], "nothing installed")
            with open(scenario, "w") as f:
                f.write("{}")

            # A write that fails at the second file keeps what was installed, which removal takes back.
            os.makedirs(os.path.join(user_fonts, "Comfortaa-Regular.ttf"))
            # The system's own reason: a folder stands where the file goes.
            why = err_of(p, "fonts_install", id="comfortaa")
            check(why == os.strerror(errno.EISDIR) + f" (os error {errno.EISDIR})", f"write failure reported: {why!r}")
            with open(os.path.join(fonts_home, "installed.json")) as f:
                got = json.load(f)["comfortaa"]["files"]
            check([os.path.basename(x["path"]) for x in got] == ["Comfortaa-Light.ttf"], f"first file recorded {got}")
            check(p.call("fonts_remove", {"id": "comfortaa"})["ok"] is True, "removal of the half installation")
            check(sorted(os.listdir(user_fonts)) == ["Comfortaa-Regular.ttf"], "its file gone, the folder left alone")

            # An .otf family.
            check(p.call("fonts_install", {"id": "lobster-two"})["files"] == 1, "an .otf family")
            with open(os.path.join(fonts_home, "installed.json")) as f:
                check(json.load(f)["lobster-two"]["files"][0]["reg"] == "Lobster Two Bold Italic (OpenType)",
                      "OpenType face name")

            # Families whose second file is not a font, with no digest in their records: refused
            # as bad_file, and not even their good first file is placed.
            with open(os.path.join(VENDOR, "fixtures", "fonts_catalog.json"), encoding="utf-8") as f:
                doc = json.load(f)
            doc["v"] = "2026-12-02"
            for fid, bad in (("bad-page", "Bad-Page.ttf"), ("bad-cut", "Bad-Cut.ttf")):
                doc["families"].append({"id": fid, "name": fid, "category": "sans", "files": [
                    {"style": "Regular", "weight": 400, "italic": False, "file": "Bad-Good.ttf", "sha256": ""},
                    {"style": "Bold", "weight": 700, "italic": False, "file": bad, "sha256": ""}]})
            newer = os.path.join(tmp, "catalog-newer.json")
            with open(newer, "w", encoding="utf-8") as f:
                json.dump(doc, f, ensure_ascii=False)
            with open(scenario, "w") as f:
                json.dump({"routes": {"/corvel/fonts/catalog.json": {"fixture": newer}}}, f)
            os.remove(os.path.join(fonts_home, "catalog.checked"))
            check(p.call("fonts_catalog_refresh") is True, "the catalogue with the bad families")
            placed = sorted(os.listdir(user_fonts))
            app_log = os.path.join(data, "com.quorbel.tarnwickcorvel", "app.log")
            for fid in ("bad-page", "bad-cut"):
                check(err_of(p, "fonts_install", id=fid) == "bad_file", f"{fid} refused")
                check(sorted(os.listdir(user_fonts)) == placed, f"{fid}: nothing placed")
                with open(os.path.join(fonts_home, "installed.json")) as f:
                    check(fid not in json.load(f), f"{fid} not recorded")
                with open(app_log, encoding="utf-8") as f:
                    check(any(f"] fonts: {fid} " in line and "bad_file" in line for line in f),
                          f"{fid}: the log names the file")

            # System styles, normalised.
            styles = p.call("get_font_styles", {"family": "DejaVu Sans"})
            check("Regular" in styles and "Bold" in styles and "Book" not in styles and styles == sorted(styles),
                  f"styles {styles}")
            check(p.call("get_font_styles", {"family": "No Such Family"}) == [], "unknown family")
            fams = p.call("get_system_fonts")
            check("DejaVu Sans" in fams and "Lobster Two" in fams and fams == sorted(set(fams)), f"families {fams}")
        finally:
            p.kill()
    finally:
        for pr in procs:
            pr.kill()
            pr.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{checks.passed} passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])

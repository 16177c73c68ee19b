"""The link downloader through --stdio against the tools stand-in (standins/tools): the first
state, the tools installed from a signed release, a probe of an HLS playlist served on loopback
and its cached second probe, a bad signature that changes nothing, a newer release swapped in,
the queue file after a restart and a damaged one kept aside; then, with a scripted downloader,
each failure class with its Russian message and the browser search for a bot check.

    python3 tests/linkdl/stdio_scenario.py <program>
"""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(REPO, "standins", "tools")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402

MESSAGES = {
    "age": "Видео 18+ — сайт показывает его только после входа в аккаунт",
    "bot": "YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в браузере "
           "Firefox (на Windows Chrome, Edge и Opera свой вход другим программам не отдают; на Mac подойдёт и "
           "Safari или Chrome) и нажмите «Повторить». Или попробуйте через час-другой",
    "private": "Это закрытое видео — скачать его может только владелец",
    "login": "Сайт отдаёт это видео только после входа — войдите на этот сайт в браузере (Chrome, Firefox, Edge "
             "или Safari) и нажмите «Повторить»",
    "drm": "Видео защищено от копирования — скачать его нельзя",
    "geo": "Видео недоступно в вашей стране — попробуйте с VPN",
    "unsupported": "Этот сайт не поддерживается — нужна ссылка на страницу с видео",
    "live": "Это прямой эфир — скачать можно будет, когда он закончится",
    "disk": "На диске не хватает места — освободите место или выберите другую папку",
    "unavailable": "Видео недоступно: его удалили или ссылка неверная",
    "network": "Нет связи с сайтом — проверьте интернет и попробуйте ещё раз",
    "unknown": "Не получилось скачать — попробуйте ещё раз",
    "playlist": "Это плейлист или канал — вставьте ссылку на одно видео",
    "bad_url": "Это не похоже на ссылку на видео",
    "no_tools": "Не удалось скачать загрузчик — проверьте интернет и нажмите «Повторить»",
}


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def err_of(p, cmd, **args):
    try:
        v = p.call(cmd, args, timeout=120)
    except CallFailed as e:
        return json.loads(str(e))
    raise AssertionError(f"{cmd} {args} answered {v}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wait_for(pred, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError(f"no {what} within {timeout} s")


class Home:
    def __init__(self, tmp, name, extra):
        self.dir = os.path.join(tmp, name)
        self.env = fresh_env(self.dir)
        self.env.update({"TW_VENDOR_URL": "http://127.0.0.1:9"})
        self.env.update(extra)
        self.base = os.path.join(self.env["XDG_DATA_HOME"], "Tarnwick", "Corvel", "linkdl")
        self.app = os.path.join(self.env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel")
        self.runs = os.path.join(self.dir, "runs.log")
        self.env["TW_YTDLP_RUNS"] = self.runs

    def start(self):
        return Program(BINARY, self.env)

    def log(self):
        try:
            with open(os.path.join(self.app, "app.log"), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def dump_runs(self):
        if not os.path.exists(self.runs):
            return []
        with open(self.runs) as f:
            return [json.loads(l)["args"] for l in f if "-J" in json.loads(l)["args"]]


def make_release(rel, keys, *more):
    subprocess.run([sys.executable, os.path.join(TOOLS, "make_release.py"), rel, "--gnupghome", keys, *more],
                   check=True, stdout=subprocess.DEVNULL)


def serve_release(tmp, name, *more):
    """A release made with `more`, the tools stand-in serving it, and a home set to it:
    (release dir, keys, base url, the scenario's setter, home)."""
    rel = os.path.join(tmp, name)
    keys = os.path.join(tmp, name + "-keys")
    make_release(rel, keys, *more)
    scenario = os.path.join(tmp, name + "-scenario.json")

    def set_scenario(obj):
        with open(scenario + ".tmp", "w") as f:
            json.dump(obj, f)
        os.replace(scenario + ".tmp", scenario)

    set_scenario({})
    port_file = os.path.join(tmp, name + ".port")
    server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "server.py"), "--release", rel, "--port-file",
                               port_file, "--scenario", scenario], stdout=subprocess.DEVNULL)
    SERVERS.append(server)
    wait_for(lambda: os.path.exists(port_file), "port file")
    base = "http://127.0.0.1:" + open(port_file).read()
    home = Home(tmp, name + "-user", {"TW_TOOLS_URL": base, "TW_YTDLP_KEY": os.path.join(keys, "publisher.gpg")})
    return rel, keys, base, set_scenario, home


ARCHIVE = "yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux.zip"


def scenario_release(tmp):
    rel, keys, base, set_scenario, home = serve_release(tmp, "release", "--media")
    archive = os.path.join(rel, ARCHIVE)

    # --- the first state: no tools, the default folder, the file written at once.
    p = home.start()
    st = p.call("linkdl_state")
    check(st["tools"] == {"ready": False, "installing": False, "pct": 0, "ytdlp": "", "err": ""}, st)
    check(st["dir"].endswith("/Tarnwick_Exports/Скачанное") and st["items"] == [] and st["engine"] is False, st)
    with open(os.path.join(home.app, "linkdl.json"), encoding="utf-8") as f:
        check(json.load(f) == {"dir": st["dir"], "upd": 0, "items": []}, "linkdl.json of the start")

    # --- the tools from the signed release; a downloader too small to be one is replaced.
    os.makedirs(os.path.join(home.base, "ytdlp", "_internal"))
    with open(os.path.join(home.base, "ytdlp", "yt-dlp"), "w") as f:
        f.write("#!/bin/sh\n" + "#" * (100_000 - 10))  # exactly 100,000 bytes
    mark = p.mark()
    st = p.call("linkdl_tools_update", timeout=120)
    check(st["tools"]["ready"] and st["tools"]["ytdlp"] == "2023.03.04" and st["tools"]["pct"] == 1, st["tools"])
    with open(os.path.join(home.base, "ytdlp", ".sha")) as f:
        check(f.read() == sha256(archive), ".sha is the archive's sum")
    mode = stat.S_IMODE(os.stat(os.path.join(home.base, "ytdlp", "yt-dlp")).st_mode)
    check(mode == 0o755 and os.path.getsize(os.path.join(home.base, "deno")) > 1_000_000, oct(mode))
    tools = p.events_named("linkdl-tools", mark)
    check(tools[0]["installing"] and not tools[0]["ready"], tools[0])
    check(any(0.35 <= t["pct"] < 1 for t in tools) and tools[-1]["ytdlp"] == "2023.03.04", tools)
    check("linkdl: загрузчик поставлен за" in home.log(), home.log())

    # --- the playlist: its key, its two heights; the second probe comes from the cache.
    link = base + "/media/master.m3u8"
    probe = p.call("linkdl_probe", {"url": "  " + link + " "}, timeout=120)
    check(probe["key"] == hashlib.sha256(link.encode()).hexdigest()[:16] and probe["url"] == link, probe)
    check([(q["h"], q["label"]) for q in probe["qualities"]] == [(360, "360p"), (180, "180p")], probe["qualities"])
    check(probe["site"] == "127.0.0.1" and probe["audio"]["codec"] == "AAC", probe)
    check(len(home.dump_runs()) == 1, home.dump_runs())
    cache = os.path.join(home.base, "cache", probe["key"] + ".json")
    check(stat.S_IMODE(os.stat(cache).st_mode) == 0o600, "the probe cache is the user's alone")
    again = p.call("linkdl_probe", {"url": link}, timeout=60)
    check(again == probe and len(home.dump_runs()) == 1, "a second probe runs no -J")

    # --- a bad signature: refused, nothing changes.
    before = os.listdir(os.path.join(home.base, "ytdlp"))
    make_release(rel, keys, "--mark", "2", "--skip-deno")
    set_scenario({"routes": {"/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS.sig": {"body": "forged"}}})
    p.call("linkdl_tools_update", timeout=60)
    check("linkdl: обновление yt-dlp — не вышло: подпись сумм yt-dlp не сошлась" in home.log(), home.log())
    with open(os.path.join(home.base, "ytdlp", ".sha")) as f:
        check(f.read() != sha256(archive), "the installed copy stayed")
    check(os.listdir(os.path.join(home.base, "ytdlp")) == before and
          not os.path.exists(os.path.join(home.base, "ytdlp.new")), "nothing fetched")

    # --- the newer release, rightly signed, swaps in.
    set_scenario({})
    mark = p.mark()
    p.call("linkdl_tools_update", timeout=60)
    check("linkdl: обновление yt-dlp — встал новый" in home.log(), home.log())
    with open(os.path.join(home.base, "ytdlp", ".sha")) as f:
        check(f.read() == sha256(archive), ".sha is the newer archive's sum")
    p.wait_event("linkdl-tools", lambda t: t["ytdlp"] == "2023.03.04", since=mark)
    p.call("linkdl_tools_update", timeout=60)
    check(home.log().rstrip().endswith("linkdl: обновление yt-dlp — уже свежий"), home.log()[-200:])
    check(p.quit() == 0, "quit")

    # --- a restart: a running download comes back interrupted, its progress kept.
    item = {"id": "a1", "key": probe["key"], "url": link, "title": "Ролик", "state": "download", "stage": "Скачиваю",
            "pct": 0.4, "speed": 1000.5, "eta": 12, "got": 400, "total": 1000, "at": 1700000000}
    saved = {"dir": "/tmp/x", "upd": 5, "items": [item, {"id": "b2", "state": "done", "pct": 1}]}
    with open(os.path.join(home.app, "linkdl.json"), "w", encoding="utf-8") as f:
        json.dump(saved, f, ensure_ascii=False)
    p = home.start()
    st = p.call("linkdl_state")
    a, b = st["items"]
    check(a["state"] == "error" and a["err"] == "interrupted" and a["pct"] == 0.4 and a["stage"] == "", a)
    check(a["err_text"] == "Загрузка прервалась — нажмите «Повторить», докачаем с того же места", a)
    check(a["speed"] == 0 and a["eta"] == 0 and a["got"] == 400 and len(a) == 28, a)
    check(b["state"] == "done" and st["dir"] == "/tmp/x" and st["tools"]["ready"] and st["tools"]["pct"] == 1, st)
    with open(os.path.join(home.app, "linkdl.json"), encoding="utf-8") as f:
        disk = json.load(f)
    check(disk["items"][0]["state"] == "error" and disk["upd"] == 5, disk)
    check(p.quit() == 0, "quit")

    # --- one mistyped field: the file is kept aside whole, the list starts empty.
    saved["items"][1]["pct"] = "1"
    with open(os.path.join(home.app, "linkdl.json"), "w", encoding="utf-8") as f:
        json.dump(saved, f, ensure_ascii=False)
    p = home.start()
    st = p.call("linkdl_state")
    check(st["items"] == [] and st["dir"].endswith("Скачанное"), st)
    with open(os.path.join(home.app, "linkdl.json.bad"), encoding="utf-8") as f:
        check(json.load(f) == saved, "linkdl.json.bad holds the damaged file")
    check(p.quit() == 0, "quit")


def scenario_real_names(tmp):
    """A release laid out as the publisher's is: its folder archive names the program
    yt-dlp_linux, and its sums list every system's files. Installed, then updated from it."""
    rel, keys, base, set_scenario, home = serve_release(tmp, "real", "--real-names")
    with zipfile.ZipFile(os.path.join(rel, ARCHIVE)) as z:
        check("yt-dlp_linux" in z.namelist() and "yt-dlp" not in z.namelist(), z.namelist())
    p = home.start()
    st = p.call("linkdl_tools_update", timeout=120)
    check(st["tools"]["ready"] and st["tools"]["ytdlp"] == "2023.03.04" and st["tools"]["err"] == "", st["tools"])
    check(sorted(os.listdir(os.path.join(home.base, "ytdlp"))) == [".sha", "_internal", "yt-dlp"],
          os.listdir(os.path.join(home.base, "ytdlp")))
    with open(os.path.join(home.base, "ytdlp", ".sha")) as f:
        check(f.read() == sha256(os.path.join(rel, ARCHIVE)), ".sha is the archive's sum")
    check("linkdl: загрузчик поставлен за" in home.log(), home.log())
    # The next release of the same layout takes its place.
    make_release(rel, keys, "--real-names", "--mark", "2", "--skip-deno")
    p.call("linkdl_tools_update", timeout=60)
    check("linkdl: обновление yt-dlp — встал новый" in home.log(), home.log())
    with open(os.path.join(home.base, "ytdlp", ".sha")) as f:
        check(f.read() == sha256(os.path.join(rel, ARCHIVE)), ".sha is the newer archive's sum")
    with open(os.path.join(home.base, "ytdlp", "yt-dlp"), "rb") as f:
        check(b"# release 2" in f.read(), "the newer program runs")
    check(not os.path.exists(os.path.join(home.base, "ytdlp.new")), "nothing left waiting")
    check(p.quit() == 0, "quit")


def install_scripted(base):
    """The scripted downloader in place of an installed one, with a runtime of the right size."""
    os.makedirs(os.path.join(base, "ytdlp", "_internal"), exist_ok=True)
    with open(os.path.join(TOOLS, "scripted_ytdlp.py"), encoding="utf-8") as f:
        text = f.read()
    text += "#" * 100_100 + "\n"
    exe = os.path.join(base, "ytdlp", "yt-dlp")
    with open(exe, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(exe, 0o755)
    with open(os.path.join(base, "deno"), "wb") as f:
        f.write(b"\0" * 1_000_001)


def scenario_scripted(tmp):
    home = Home(tmp, "scripted", {"TW_TOOLS_URL": "http://127.0.0.1:9"})
    install_scripted(home.base)
    p = home.start()
    st = p.call("linkdl_state")
    check(st["tools"]["ready"], st["tools"])
    site = "http://127.0.0.1:9/v/"
    for cls in ["age", "bot", "private", "login", "drm", "geo", "unsupported", "live", "disk", "unavailable",
                "network", "unknown"]:
        e = err_of(p, "linkdl_probe", url=site + "fail-" + cls)
        check(e["err"] == cls and e["err_text"] == MESSAGES[cls], (cls, e))
        check(e["why"] == ("[generic] x1: something odd at id (code 7)" if cls == "unknown" else ""), (cls, e))
    for last, cls in [("playlist", "playlist"), ("live", "live"), ("upcoming", "live")]:
        e = err_of(p, "linkdl_probe", url=site + last)
        check(e["err"] == cls and e["err_text"] == MESSAGES[cls], (last, e))
    for text in ["", "not a link", "-x.example", "ftp://a.b/c", "http://a b.c/", "HTTPS://a.b/c"]:
        e = err_of(p, "linkdl_probe", url=text)
        check(e == {"err": "bad_url", "err_text": MESSAGES["bad_url"], "why": ""}, (text, e))
    log = home.log()
    check("linkdl: разбор 127.0.0.1 — unknown ERROR: [generic] x1: something odd at id 12345678 (code 7)" in log, log)
    check("https://cdn" not in log, "no address in the log")

    # A bot check without a browser stays one; with Firefox's profile there it is passed and
    # Firefox is remembered for the site.
    e = err_of(p, "linkdl_probe", url=site + "bot")
    check(e["err"] == "bot", e)
    check(not os.path.exists(os.path.join(home.base, "cookies_from.json")), "nothing remembered")
    os.makedirs(os.path.join(home.dir, ".mozilla", "firefox"))
    os.makedirs(os.path.join(home.dir, ".config", "google-chrome"))
    ok = p.call("linkdl_probe", {"url": site + "bot"}, timeout=60)
    check(ok["title"] == "Тестовый ролик" and ok["site"] == "YouTube" and ok["channel"] == "Студия", ok)
    check([(q["h"], q["label"], q["recode"]) for q in ok["qualities"]] == [(1080, "1080p", False),
                                                                         (720, "720p", True)], ok["qualities"])
    check(ok["qualities"][0]["size"] == 3_200_000 and ok["audio"] == {"abr": 129.5, "size": 200000, "codec": "AAC"},
          ok)
    runs = home.dump_runs()
    check("--cookies-from-browser" in runs[-1] and runs[-1][runs[-1].index("--cookies-from-browser") + 1] == "firefox",
          runs[-1])
    with open(os.path.join(home.base, "cookies_from.json")) as f:
        check(json.load(f) == {"0.1": "firefox"}, "firefox remembered for the site")
    check("linkdl: 0.1 — вход из браузера firefox" in home.log(), home.log())
    # The next probe of the site names the remembered browser at once.
    p.call("linkdl_probe", {"url": site + "other"}, timeout=60)
    runs = home.dump_runs()
    check(runs[-1][runs[-1].index("--cookies-from-browser") + 1] == "firefox", runs[-1])
    check(p.quit() == 0, "quit")

    # A remembered name that is no browser of the table never reaches the command line.
    with open(os.path.join(home.base, "cookies_from.json"), "w") as f:
        json.dump({"0.1": "--exec=rm"}, f)
    p = home.start()
    p.call("linkdl_probe", {"url": site + "third"}, timeout=60)
    check("--cookies-from-browser" not in home.dump_runs()[-1], home.dump_runs()[-1])
    check(p.quit() == 0, "quit")


def scenario_no_tools(tmp):
    home = Home(tmp, "offline", {"TW_TOOLS_URL": "http://127.0.0.1:9"})
    p = home.start()
    mark = p.mark()
    e = err_of(p, "linkdl_tools_update")
    check(e == {"err": "no_tools", "err_text": MESSAGES["no_tools"], "why": ""}, e)
    last = p.events_named("linkdl-tools", mark)[-1]
    check(last["err"] == "no_tools" and not last["installing"] and not last["ready"], last)
    check("linkdl: загрузчик не поставился — " in home.log(), home.log())
    e = err_of(p, "linkdl_probe", url="https://example.org/v")
    check(e["err"] == "no_tools", e)
    check(p.quit() == 0, "quit")


SERVERS = []
BINARY = None


def main():
    global BINARY
    BINARY = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tw-linkdl-stdio-")
    try:
        scenario_scripted(tmp)
        scenario_no_tools(tmp)
        scenario_release(tmp)
        scenario_real_names(tmp)
        print("linkdl stdio: ok")
    finally:
        for s in SERVERS:
            s.kill()
            s.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

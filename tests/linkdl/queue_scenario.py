"""The link downloader's queue through --stdio, against the tools stand-in's loopback media and
the helper engine stand-in's mux engine: four downloads queued at once run one at a time and
land in the save folder (an HLS playlist joined into H.264 and AAC, a plain MP4, a cut of the
playlist made straight from its stream, the playlist's sound as M4A); a throttled download is cancelled, retried under
its id and removed with its file; a quit mid-download comes back interrupted and waits for a
retry; a module change during a mux ends it interrupted; the save folder's rules.

    python3 tests/linkdl/queue_scenario.py <program>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(REPO, "standins", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import stdio_scenario as base  # noqa: E402
from make_release import install_launcher  # noqa: E402
from stdio_driver import CallFailed  # noqa: E402

check = base.check
wait_for = base.wait_for
ACTIVE = {"queued", "tools", "download", "mux"}


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name,codec_type",
                          "-of", "json", path], check=True, stdout=subprocess.PIPE).stdout
    d = json.loads(out)
    return float(d["format"]["duration"]), sorted(s["codec_name"] for s in d["streams"])


def err_of(p, cmd, args):
    try:
        v = p.call(cmd, args, timeout=60)
    except CallFailed as e:
        return str(e)
    raise AssertionError(f"{cmd} {args} answered {v}")


def item_events(p, item_id, since=0):
    with p.cv:
        return [e for e in p.events[since:] if e["event"] == "linkdl-item" and e["payload"]["id"] == item_id]


def wait_item(p, item_id, pred, what, since=0, timeout=120):
    try:
        return p.wait_event("linkdl-item", lambda it: it["id"] == item_id and pred(it), since=since, timeout=timeout)
    except AssertionError:
        seen = [(e["payload"]["state"], e["payload"]["stage"], e["payload"]["err"]) for e in item_events(p, item_id, since)]
        raise AssertionError(f"no {what} of {item_id}; saw {seen}") from None


def downloader_pids(home):
    """The downloader runs of this home (each names its cache folder)."""
    r = subprocess.run(["pgrep", "-f", "--", "--cache-dir " + os.path.join(home.base, "cache")], stdout=subprocess.PIPE, text=True)
    return r.stdout.split()


class Setup:
    def __init__(self, tmp):
        rel = os.path.join(tmp, "release")
        sys.path.insert(0, TOOLS)
        import make_release  # noqa: E402
        make_release.media(rel)  # the tools themselves are laid out below, not fetched
        media = os.path.join(rel, "media")
        # A larger file for the throttled runs: 400 KiB of picture padding at 10 pieces a second.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f",
                        "lavfi", "-i", "sine=frequency=550", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast",
                        "-qp", "0", "-c:a", "aac", os.path.join(media, "big.mp4")], check=True)
        self.scenario = os.path.join(tmp, "scenario.json")
        self.set({})
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "server.py"), "--release", rel, "--port-file",
                                   port_file, "--scenario", self.scenario],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base.SERVERS.append(server)
        wait_for(lambda: os.path.exists(port_file), "port file")
        self.url = "http://127.0.0.1:" + open(port_file).read()
        self.home = base.Home(tmp, "queue", {"TW_TOOLS_URL": self.url})
        install_launcher(self.home.base)
        cfhelper = os.path.join(os.path.dirname(base.BINARY), "standins", "cfhelper", "cfhelper")
        root = os.path.dirname(self.home.base)
        subprocess.run(["bash", os.path.join(REPO, "standins", "cfhelper", "install.sh"), root, cfhelper], check=True,
                       stderr=subprocess.DEVNULL)
        self.save = os.path.join(tmp, "Видео с сайтов")
        # The daily check of the downloader is done: no update runs during the scenario.
        os.makedirs(self.home.app, exist_ok=True)
        with open(os.path.join(self.home.app, "linkdl.json"), "w", encoding="utf-8") as f:
            json.dump({"dir": self.save, "upd": int(time.time()), "items": []}, f)

    def set(self, obj):
        with open(self.scenario + ".tmp", "w") as f:
            json.dump(obj, f)
        os.replace(self.scenario + ".tmp", self.scenario)

    def throttle(self, on):
        self.set({"routes": {"/media/big.mp4": {"chunk_ms": 25}}} if on else {})

    def leftovers(self):
        return [n for n in os.listdir(self.save) if n.startswith(".linkdl-")] if os.path.isdir(self.save) else []


def probe(p, link):
    return p.call("linkdl_probe", {"url": link}, timeout=120)


def scenario_three(s, p):
    hls = probe(p, s.url + "/media/master.m3u8")
    clip = probe(p, s.url + "/media/clip.mp4")
    check(hls["title"] == "master" and clip["title"] == "clip", (hls, clip))
    mark = p.mark()
    a = p.call("linkdl_start", {"key": hls["key"], "opts": {}})
    b = p.call("linkdl_start", {"key": clip["key"], "opts": {"name": "  "}})
    c = p.call("linkdl_start", {"key": hls["key"], "opts": [0, False, 1, 3, None]})
    d = p.call("linkdl_start", {"key": hls["key"], "opts": {"audio_only": True}})
    check(a["state"] == "queued" and a["stage"] == "В очереди" and a["label"] == "360p" and len(a) == 28, a)
    check(b["label"] == "" and b["name"] == "" and d["label"] == "Звук" and d["audio_only"], (b, d))
    check(c["from"] == 1 and c["to"] == 3 and len({a["id"], b["id"], c["id"], d["id"]}) == 4, c)
    done = {}
    for it in (a, b, c, d):
        done[it["id"]] = wait_item(p, it["id"], lambda x: x["state"] in ("done", "error", "canceled"), "the end", mark,
                                   timeout=180)
        check(done[it["id"]]["state"] == "done", done[it["id"]])
    # One at a time: no item turns active while another is.
    running = None
    for e in p.events[mark:]:
        if e["event"] != "linkdl-item":
            continue
        it = e["payload"]
        if it["state"] in ("tools", "download", "mux"):
            check(running in (None, it["id"]), f"{it['id']} runs beside {running}")
            running = it["id"]
        elif it["state"] in ("done", "error", "canceled") and running == it["id"]:
            running = None
    check(os.path.basename(done[a["id"]]["path"]) == "master.mp4", done[a["id"]])
    check(os.path.basename(done[b["id"]]["path"]) == "clip.mp4", done[b["id"]])
    check(os.path.basename(done[c["id"]]["path"]) == "master 0-01–0-03.mp4", done[c["id"]])
    check(os.path.basename(done[d["id"]]["path"]) == "master.m4a", done[d["id"]])
    dur, codecs = ffprobe(done[a["id"]]["path"])
    check(codecs == ["aac", "h264"] and dur > 3.5, (dur, codecs))
    dur, codecs = ffprobe(done[b["id"]]["path"])
    check(codecs == ["aac", "h264"] and abs(dur - 6) < 0.2, (dur, codecs))
    dur, codecs = ffprobe(done[c["id"]]["path"])
    check(codecs == ["aac", "h264"] and abs(dur - 2) <= 0.1, (dur, codecs))
    dur, codecs = ffprobe(done[d["id"]]["path"])
    check(codecs == ["aac"] and dur > 3.5, (dur, codecs))
    for d in done.values():
        check(d["size"] == os.path.getsize(d["path"]) and d["pct"] == 1 and d["done_at"] > 0, d)
    check(s.leftovers() == [], s.leftovers())
    # The stages the joined playlist went through, and its progress events 200 ms apart at most.
    stages = [e["payload"]["stage"] for e in item_events(p, a["id"], mark)]
    check("Скачиваю" in stages and "Склеиваю картинку и звук" in stages, stages)
    check("Вырезаю отрезок" in [e["payload"]["stage"] for e in item_events(p, c["id"], mark)], "the cut's stage")
    check("Достаю звук" in [e["payload"]["stage"] for e in item_events(p, d["id"], mark)], "the sound's stage")
    for it in (a, b, c, d):
        evs = item_events(p, it["id"], mark)
        same = [(x, y) for x, y in zip(evs, evs[1:])
                if (x["payload"]["state"], x["payload"]["stage"]) == (y["payload"]["state"], y["payload"]["stage"])
                and y["payload"]["state"] in ("download", "mux")]
        if same:
            span = same[-1][1]["at"] - same[0][0]["at"]
            check(len(same) <= span / 0.2 + 2, f"{len(same)} progress events in {span:.2f} s")
    on_disk = json.load(open(os.path.join(s.home.app, "linkdl.json"), encoding="utf-8"))
    check([i["state"] for i in on_disk["items"][:4]] == ["done"] * 4, on_disk["items"][:4])
    log = s.home.log()
    check(f"linkdl: {a['id']} в очередь — 127.0.0.1 360p" in log and f"linkdl: {c['id']} в очередь — 127.0.0.1 360p (отрезок)" in log, log)
    check(f"linkdl: {d['id']} в очередь — 127.0.0.1 звук" in log and f"linkdl: {a['id']} готово за" in log, log)
    return hls, clip


def scenario_cancel_retry_remove(s, p):
    s.throttle(True)
    big = probe(p, s.url + "/media/big.mp4")
    mark = p.mark()
    it = p.call("linkdl_start", {"key": big["key"], "opts": {"name": "Большой: файл?"}})
    wait_item(p, it["id"], lambda x: x["state"] == "download" and x["got"] > 0, "bytes", mark)
    wait_for(lambda: downloader_pids(s.home), "the downloader running")
    folder = os.path.join(s.save, ".linkdl-" + it["id"])
    check(os.path.isdir(folder), "the job's folder")
    check(p.call("linkdl_cancel", {"id": it["id"]}) is None, "cancel answers null")
    end = wait_item(p, it["id"], lambda x: x["state"] == "canceled", "the cancel", mark)
    check(end["err"] == "canceled" and end["err_text"] == "Отменено" and end["why"] == "" and end["stage"] == "", end)
    wait_for(lambda: not downloader_pids(s.home), "no downloader left")
    check(not os.path.exists(folder), "the cancelled job's folder is gone")
    check(f"linkdl: {it['id']} отменено" in s.home.log(), "the cancel's log line")
    check(p.call("linkdl_cancel", {"id": it["id"]}) is None, "a second cancel changes nothing")

    s.throttle(False)
    mark = p.mark()
    again = p.call("linkdl_retry", {"id": it["id"]})
    check(again["id"] == it["id"] and again["state"] == "queued" and again["err"] == "" and again["pct"] == 0, again)
    done = wait_item(p, it["id"], lambda x: x["state"] == "done", "the retry", mark)
    check(os.path.basename(done["path"]) == "Большой файл.mp4" and os.path.isfile(done["path"]), done)
    # A retry of a finished item is a new one beside it.
    fresh = p.call("linkdl_retry", {"id": it["id"]})
    check(fresh["id"] != it["id"] and fresh["path"] == "" and fresh["size"] == 0, fresh)
    second = wait_item(p, fresh["id"], lambda x: x["state"] == "done", "the second copy", mark)
    check(os.path.basename(second["path"]) == "Большой файл 2.mp4", second)
    st = p.call("linkdl_state")
    check([i["id"] for i in st["items"][:2]] == [fresh["id"], it["id"]], [i["id"] for i in st["items"][:3]])

    check(p.call("linkdl_remove", {"ids": ["zz", "abc", fresh["id"]], "deleteFiles": True}) is None, "remove")
    check(not os.path.exists(second["path"]) and os.path.exists(done["path"]), "only the removed item's file went")
    p.call("linkdl_remove", {"ids": [it["id"]], "deleteFiles": False})
    check(os.path.exists(done["path"]), "a removal without deleteFiles keeps the file")
    ids = [i["id"] for i in p.call("linkdl_state")["items"]]
    check(it["id"] not in ids and fresh["id"] not in ids, ids)
    check(err_of(p, "linkdl_retry", {"id": it["id"]}) == "no_item", "retry of a removed item")
    for bad in ["", "g1", "a" * 33]:
        check(err_of(p, "linkdl_cancel", {"id": bad}) == "bad_args", bad)
    return big


def scenario_errors(s, p, hls):
    e = json.loads(err_of(p, "linkdl_start", {"key": "0123456789abcdeX", "opts": {}}))
    check(e == {"err": "gone", "err_text": "Разбор ссылки устарел — вставьте ссылку ещё раз", "why": ""}, e)
    e = json.loads(err_of(p, "linkdl_start", {"key": "0123456789abcdef", "opts": {}}))
    check(e["err"] == "gone", e)
    e = json.loads(err_of(p, "linkdl_start", {"key": hls["key"], "opts": {"from": 10, "to": 10.04}}))
    check(e == {"err": "unknown", "err_text": "Конец отрезка должен быть позже начала"}, e)
    check("opts" in err_of(p, "linkdl_start", {"key": hls["key"], "opts": None}), "opts null")
    # A description whose links are no links queues nothing.
    cache = os.path.join(s.home.base, "cache", hls["key"] + ".json")
    info = json.load(open(cache))
    bad = dict(info, original_url="javascript:alert(1)", webpage_url="file:///etc/passwd")
    key = "00000000000000aa"
    with open(os.path.join(s.home.base, "cache", key + ".json"), "w") as f:
        json.dump(bad, f)
    before = len(p.call("linkdl_state")["items"])
    check(json.loads(err_of(p, "linkdl_start", {"key": key, "opts": {}}))["err"] == "gone", "links that are no links")
    check(len(p.call("linkdl_state")["items"]) == before, "nothing queued")

    # The save folder: an absolute one with a space is made; others are refused.
    new_dir = os.path.join(os.path.dirname(s.save), "новая папка", "с пробелом")
    st = p.call("linkdl_set_dir", {"path": "  " + new_dir + " "})
    check(st["dir"] == new_dir and os.path.isdir(new_dir) and st["engine"] is True, st["dir"])
    for bad in ["rel/dir", "   ", "~/x"]:
        check(err_of(p, "linkdl_set_dir", {"path": bad}) == "bad_path", bad)
    check(p.call("linkdl_state")["dir"] == new_dir, "the folder stays")
    check("linkdl: папка сохранения изменена" in s.home.log(), "the folder's log line")
    p.call("linkdl_set_dir", {"path": s.save})


def scenario_restart(s, big):
    s.throttle(True)
    p = s.home.start()
    mark = p.mark()
    it = p.call("linkdl_start", {"key": big["key"], "opts": {}})
    got = wait_item(p, it["id"], lambda x: x["state"] == "download" and x["pct"] > 0, "progress", mark)
    check(p.quit() == 0, "quit mid-download")
    check(not downloader_pids(s.home), "the downloader ended with the program")
    runs = os.path.getsize(s.home.runs)
    s.throttle(False)
    p = s.home.start()
    st = p.call("linkdl_state")
    back = next(i for i in st["items"] if i["id"] == it["id"])
    check(back["state"] == "error" and back["err"] == "interrupted" and back["pct"] >= got["pct"] > 0, back)
    check(back["err_text"] == "Загрузка прервалась — нажмите «Повторить», докачаем с того же места", back)
    # Nothing resumes by itself: no downloader run until the retry.
    check(os.path.getsize(s.home.runs) == runs and not downloader_pids(s.home), "nothing ran")
    mark = p.mark()
    p.call("linkdl_retry", {"id": it["id"]})
    done = wait_item(p, it["id"], lambda x: x["state"] == "done", "the retried download", mark)
    check(os.path.isfile(done["path"]) and s.leftovers() == [], (done, s.leftovers()))
    check(p.quit() == 0, "quit")


def scenario_module_change(s, hls):
    home = s.home
    home.env["TW_LINK_PY"] = "/usr/bin/python3"
    home.env["TW_LINK_SCRIPT"] = os.path.join(HERE, "slow_mux.py")
    p = home.start()
    mark = p.mark()
    it = p.call("linkdl_start", {"key": hls["key"], "opts": {}})
    wait_item(p, it["id"], lambda x: x["state"] == "mux", "the mux run", mark)
    script = home.env["TW_LINK_SCRIPT"]
    wait_for(lambda: subprocess.run(["pgrep", "-f", script], stdout=subprocess.DEVNULL).returncode == 0, "the engine")
    p.call("sfx_ai_clear", timeout=60)
    end = wait_item(p, it["id"], lambda x: x["state"] in ("error", "done", "canceled"), "the end", mark)
    check(end["state"] == "error" and end["err"] == "interrupted", end)
    check("linkdl: движок погашен — меняются модули" in home.log(), "the module change's log line")
    check(f"linkdl: {it['id']} ошибка interrupted — менялся движок" in home.log(), "the job's log line")
    # The engine named by TW_LINK_PY must be there, else there is none.
    check(p.quit() == 0, "quit")
    home.env["TW_LINK_PY"] = os.path.join(s.home.dir, "no-python")
    p = home.start()
    check(p.call("linkdl_state")["engine"] is False, "no engine")
    check(p.quit() == 0, "quit")
    del home.env["TW_LINK_PY"], home.env["TW_LINK_SCRIPT"]


def main():
    base.BINARY = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tw-linkdl-queue-")
    try:
        s = Setup(tmp)
        p = s.home.start()
        st = p.call("linkdl_state")
        check(st["engine"] is True and st["tools"]["ready"] and st["dir"] == s.save, st)
        hls, _ = scenario_three(s, p)
        big = scenario_cancel_retry_remove(s, p)
        scenario_errors(s, p, hls)
        check(p.quit() == 0, "quit")
        scenario_restart(s, big)
        scenario_module_change(s, hls)
        print("linkdl queue: ok")
    finally:
        for srv in base.SERVERS:
            srv.kill()
            srv.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

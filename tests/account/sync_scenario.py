"""The account's copies, feedback and the vendor's messages through --stdio against the vendor
stand-in: the presets sync's two directions (a damaged file is never sent as "replace"), the
statistics' answers (an event recorded while the answer is delayed stays), the layout's copy
(one that is not the record, or that comes after the file changed, is not written), the window
picture as a BMP, feedback's message and answers, the messages with and without a token, and
the syncs' words for work that fails.

    python3 tests/account/sync_scenario.py <program>
"""
import base64
import json
import os
import resource
import struct
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from stdio_scenario import check, failure, read, run_steps, start, wait_for  # noqa: E402
from stdio_driver import CallFailed  # noqa: E402

EMAIL = "demo@tarnwick.test"
SIGNED_IN = {"license_token": "tok-sync-1", "user_email": EMAIL}


def forms(vendor, path):
    return [{k: v[0] for k, v in urllib.parse.parse_qs(r["body"], keep_blank_values=True).items()}
            for r in vendor.requests(path)]


def answer(vendor, path, body, status=200, **more):
    vendor.scenario({"routes": {path: {"status": status, "body": body if isinstance(body, str) else json.dumps(body), **more}}})


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def call_later(p, cmd, args):
    """Sends a call without waiting; its id, for `reply_of`."""
    i = p.next_id
    p.next_id += 1
    p.send({"id": i, "cmd": cmd, "args": args})
    return i


def reply_of(p, i, timeout=30):
    with p.cv:
        check(p.cv.wait_for(lambda: i in p.replies, timeout), f"no reply to call {i}")
        return p.replies.pop(i)


def presets(tmp, vendor):
    p, env, data = start(tmp, vendor, "presets", config=SIGNED_IN)
    path = os.path.join(data, "my_presets.json")
    stored = json.load(open(os.path.join(HERE, "../../standins/vendor/fixtures/sync/presets.json")))[EMAIL]
    try:
        # No file: "sync" with an empty list, and the account's copy becomes the file.
        vendor.scenario({})
        check(p.call("sync_presets_cloud", {"email": EMAIL}) == "Synced", "the first sync")
        f = forms(vendor, "/api_sync_presets.php")[-1]
        check(list(f) == ["email", "token", "presets", "action"], f"the form's fields {list(f)}")
        check(f["action"] == "sync" and f["presets"] == "[]" and f["token"] == "tok-sync-1", f"the first form {f}")
        check(json.load(open(path)) == stored, "the account's presets are the file")

        # A file: "replace" with the list, compact; the answer's presets are ignored.
        answer(vendor, "/api_sync_presets.php", {"status": "success", "presets": [stored[0] | {"id": "other"}]})
        before = read(path)
        check(p.call("sync_presets_cloud", {"email": ""}) == "Synced", "the replace")
        f = forms(vendor, "/api_sync_presets.php")[-1]
        check(f["action"] == "replace" and f["email"] == "" and json.loads(f["presets"]) == stored, f"the replace form {f}")
        check(f["presets"] == json.dumps(stored, ensure_ascii=False, separators=(",", ":")), f"compact: {f['presets']}")
        check(read(path) == before, "a replace leaves the file")

        # A damaged file is moved aside and never sent as "replace".
        write(path, "[{\"id\": ")
        vendor.scenario({})
        n = len(forms(vendor, "/api_sync_presets.php"))
        check(p.call("sync_presets_cloud", {"email": EMAIL}) == "Synced", "the sync after damage")
        sent = forms(vendor, "/api_sync_presets.php")[n:]
        check([s["action"] for s in sent] == ["sync"] and sent[0]["presets"] == "[]", f"after damage {sent}")
        check(read(path + ".bad") == "[{\"id\": ", "the damaged file kept aside")
        check(json.load(open(path)) == stored, "the account's copy after damage")

        # Answers that are failures; the file stays as it is.
        os.remove(path)
        cases = [({"status": "error"}, 200, "Server error: 200 OK"),
                 ("not found", 404, "Server error: 404 Not Found"),
                 ("oops", 599, "Server error: 599 <unknown status code>"),
                 ("<html>", 200, " at line 1 column "),
                 ('"text"', 200, "PresetsSyncResponse"),
                 ('{"status": "success", "status": "success"}', 200, "duplicate field `status`"),
                 ('{"status": "success"} x', 200, " at line 1 column "),
                 ('{"presets": []}', 200, "missing field `status`")]
        for body, status, want in cases:
            answer(vendor, "/api_sync_presets.php", body, status)
            err = failure(p, "sync_presets_cloud", {"email": EMAIL})
            check(want in err, f"{body!r} {status}: {err}")
            check(not os.path.exists(path), f"{body!r} wrote the file")
        for body in ({"status": "success"}, {"status": "success", "presets": None}, {"status": "success", "presets": []}):
            answer(vendor, "/api_sync_presets.php", body)
            check(p.call("sync_presets_cloud", {"email": EMAIL}) == "Synced", f"{body}")
            check(not os.path.exists(path), f"{body} made a file")
        vendor.scenario({"down": True})
        check(failure(p, "sync_presets_cloud", {"email": EMAIL}).startswith("Network error: "), "no server")

        # A preset saved while the answer is on its way stays, after the account's copy.
        answer(vendor, "/api_sync_presets.php", {"status": "success", "presets": stored}, delay_ms=1500)
        n = len(vendor.requests("/api_sync_presets.php"))
        i = call_later(p, "sync_presets_cloud", {"email": EMAIL})
        wait_for(lambda: len(vendor.requests("/api_sync_presets.php")) > n, "the delayed request")
        p.call("save_my_preset", {"name": "Новый", "description": "", "folder": "", "presetType": "effects", "code": "X {}"})
        r = reply_of(p, i)
        check(r.get("ok") == "Synced", f"the delayed sync {r}")
        names = [x["name"] for x in json.load(open(path))]
        check(names == [s["name"] for s in stored] + ["Новый"], f"after the delayed sync {names}")

        # The effects' sync is off: nothing goes out.
        n = len(open(vendor.log).readlines())
        check(p.call("sync_effects", {"email": EMAIL}) == "effects off", "sync_effects")
        check("email" in failure(p, "sync_effects", {}), "its argument")
        check(not any(r["path"].startswith("/api_sync") for r in map(json.loads, open(vendor.log).readlines()[n:])),
              "sync_effects sent something")
    finally:
        p.quit()


def sfx_stats(tmp, vendor):
    p, env, data = start(tmp, vendor, "stats", config=SIGNED_IN)
    path = os.path.join(data, "sfx_stats.json")
    entries = {"a.wav": {"score": 3.5, "last_used": 1700000000, "type": "sound"},
               "Glow": {"score": 1.0, "last_used": 1700000001, "type": "effect"},
               "b.wav": {"score": 2.0, "last_used": 1700000002, "type": "Sound"}}
    weights = {"hover": 1.0, "play_short": 2.0, "play_long": 3.0, "drag": 8.0, "favorite": 20.0, "apply": 15.0,
               "copy": 10.0, "decay_days": 14.0, "impression": 0.0}

    def lay_out():
        write(path, json.dumps({"stats": entries, "ai_config": weights}))

    def stats():
        return json.load(open(path))

    try:
        lay_out()
        answer(vendor, "/api_sync_sfx.php", {"status": "success", "config": {"weights": {"hover": 2, "drag": 0.5, "decay_days": 99}, "decay_days": 30}})
        check(p.call("sync_sfx_cloud", {"email": EMAIL}) == "Synced", "the sync")
        f = forms(vendor, "/api_sync_sfx.php")[-1]
        check(list(f) == ["email", "token", "stats"] and json.loads(f["stats"]) == entries, f"the form {f}")
        check('"hover":2.0' in read(path), f"hover as a float: {read(path)}")
        check(stats()["ai_config"] == weights | {"hover": 2.0, "drag": 0.5, "decay_days": 30.0}, f"{stats()}")
        check(stats()["stats"] == entries, "the entries kept")

        for decay in (0, -3, "30"):
            lay_out()
            answer(vendor, "/api_sync_sfx.php", {"status": "success", "config": {"decay_days": decay}})
            check(p.call("sync_sfx_cloud", {"email": EMAIL}) == "Synced" and stats()["ai_config"] == weights, f"decay {decay!r}")
        os.remove(path)
        answer(vendor, "/api_sync_sfx.php", {"status": "success"})
        check(p.call("sync_sfx_cloud", {"email": EMAIL}) == "Synced" and os.path.exists(path), "no config: the file saved")
        check(forms(vendor, "/api_sync_sfx.php")[-1]["stats"] == "{}", "an empty map is sent as {}")

        for word, kind, reply in (("reset_sounds_required", "sound", "Local sounds wiped"),
                                  ("reset_effects_required", "effect", "Local effects wiped")):
            lay_out()
            answer(vendor, "/api_sync_sfx.php", {"status": word, "config": {"weights": {"hover": 9}}})
            check(p.call("sync_sfx_cloud", {"email": EMAIL}) == reply, reply)
            left = {k: v for k, v in entries.items() if v["type"] != kind}
            check(stats() == {"stats": left, "ai_config": weights}, f"{word}: {stats()}")

        lay_out()
        before = read(path)
        for body in ({"status": "Success"}, {"ok": True}, [1], {"status": 1}):
            answer(vendor, "/api_sync_sfx.php", body)
            check(failure(p, "sync_sfx_cloud", {"email": EMAIL}) == "Server error: 200 OK", f"{body}")
        answer(vendor, "/api_sync_sfx.php", "nope", 503)
        check(failure(p, "sync_sfx_cloud", {"email": EMAIL}) == "Server error: 503 Service Unavailable", "503")
        check(read(path) == before, "failures leave the file")
        n = len(vendor.requests("/api_sync_sfx.php"))
        check(failure(p, "sync_sfx_cloud", {"email": ""}) == "Email is empty", "an empty e-mail")
        check(len(vendor.requests("/api_sync_sfx.php")) == n, "an empty e-mail reached the server")

        # An event recorded while the server holds its answer is still there afterwards.
        answer(vendor, "/api_sync_sfx.php", {"status": "success", "config": {"weights": {"hover": 2}}}, delay_ms=1500)
        i = call_later(p, "sync_sfx_cloud", {"email": EMAIL})
        wait_for(lambda: len(vendor.requests("/api_sync_sfx.php")) > n, "the delayed request")
        p.call("log_sfx_event", {"filename": "new.wav", "eventType": "drag"})
        r = reply_of(p, i)
        check(r.get("ok") == "Synced", f"the delayed sync {r}")
        after = stats()
        check("new.wav" in after["stats"] and after["ai_config"]["hover"] == 2.0, f"after the delayed sync {after}")
    finally:
        p.quit()


LAYOUT = json.dumps({"folders": [{"name": "Удары", "color": "#ff0000", "icon": "", "path": ""}], "tags": []}, ensure_ascii=False)


def layout(tmp, vendor):
    p, env, data = start(tmp, vendor, "layout", config=SIGNED_IN)
    path = os.path.join(data, "sfx_data_v2.json")
    try:
        answer(vendor, "/api_sync_metadata.php", {"status": "success", "data": LAYOUT})
        check(p.call("sync_metadata_cloud", {"email": ""}) == "Updated", "the copy written")
        f = forms(vendor, "/api_sync_metadata.php")[-1]
        check(list(f) == ["email", "token", "data"] and f["data"] == "{}" and f["email"] == "", f"the form {f}")
        check(read(path) == LAYOUT, "the file is the server's text as it came")
        mtime = os.stat(path).st_mtime_ns
        for body in ({"status": "success", "data": LAYOUT}, {"status": "success", "data": "{}"},
                     {"status": "success", "data": '{"a": []}'}, {"status": "success"},
                     {"status": "success", "data": None, "message": "x"},
                     # Not the layout record: the file stays.
                     {"status": "success", "data": '{"folders": 5, "tags": "no"}'},
                     {"status": "success", "data": "this is not JSON at all"}):
            answer(vendor, "/api_sync_metadata.php", body)
            check(p.call("sync_metadata_cloud", {"email": EMAIL}) == "Synced", f"{body}")
            check(os.stat(path).st_mtime_ns == mtime and read(path) == LAYOUT, f"{body} touched the file")
        for body, status, want in (("x", 500, "Network error"), ("[1]", 200, "MetadataSyncResponse"),
                                   ({"status": "error", "data": LAYOUT.replace("Удары", "Шаги")}, 200, "Server error: 200 OK")):
            answer(vendor, "/api_sync_metadata.php", body, status)
            err = failure(p, "sync_metadata_cloud", {"email": EMAIL})
            check(want in err if want != "Network error" else err == want, f"{body}: {err}")
            check(read(path) == LAYOUT, f"{body} changed the file")

        # The file changes while the answer is on its way: the change stays.
        other = LAYOUT.replace("Удары", "Шаги")
        mine = LAYOUT.replace("Удары", "Мои")
        answer(vendor, "/api_sync_metadata.php", {"status": "success", "data": other}, delay_ms=1500)
        n = len(vendor.requests("/api_sync_metadata.php"))
        i = call_later(p, "sync_metadata_cloud", {"email": EMAIL})
        wait_for(lambda: len(vendor.requests("/api_sync_metadata.php")) > n, "the delayed request")
        write(path, mine)
        r = reply_of(p, i)
        check(r.get("ok") == "Synced" and read(path) == mine, f"a change made meanwhile: {r} {read(path)}")
        answer(vendor, "/api_sync_metadata.php", {"status": "success", "data": other})
        check(p.call("sync_metadata_cloud", {"email": EMAIL}) == "Updated" and read(path) == other, "the copy after all")
    finally:
        p.quit()


def outcome(p, cmd, args=None):
    """The reply as it came: the value, or ("err", text)."""
    try:
        return p.call(cmd, args or {})
    except CallFailed as e:
        return ("err", str(e))


def bmp_of(b64):
    raw = base64.b64decode(b64, validate=True)
    check(base64.b64encode(raw).decode() == b64, "standard base64 without line breaks")
    fields = struct.unpack_from("<2sIIIIiiHHIIiiII", raw)
    return raw, fields


def picture(tmp, vendor):
    p, env, data = start(tmp, vendor, "picture")
    try:
        # Without a window on a screen there is no picture, and the reason says why.
        check(outcome(p, "capture_window") == ("err", "окно открыто в браузере — снять его нельзя"), "no screen")

        # A scenario event reaches the desktop on the main thread, beside the calls: asked again
        # until the test picture of the new size shows.
        def taken(size, want):
            p.send({"shell": "scenario", "test_picture": size})
            r = outcome(p, "capture_window")
            return r if want(r) else None

        for w, h, stride in ((3, 2, 12), (1, 3, 4), (4, 1, 12)):
            sized = lambda r: isinstance(r, str) and bmp_of(r)[1][5:7] == (w, -h)  # noqa: E731
            raw, f = bmp_of(wait_for(lambda: taken([w, h], sized), f"a picture of {w}×{h}"))
            sig, size, reserved, offset, header, width, height, planes, bits, comp, image, *rest = f
            check((sig, offset, header, planes, bits, comp, image) == (b"BM", 54, 40, 1, 24, 0, 0), f"the header {f}")
            check((width, height, size, len(raw)) == (w, -h, 54 + h * stride, 54 + h * stride), f"{w}×{h}: {f}")
            check(reserved == 0 and rest == [0, 0, 0, 0], f"the zero fields {f}")
            for y in range(h):
                row = raw[54 + y * stride: 54 + (y + 1) * stride]
                check(row[3 * w:] == b"\0" * (stride - 3 * w), f"the row's padding {row!r}")
                # The stand-in's pattern: red grows to the right, green downwards (stored blue, green, red).
                check(row[2] == 0 and row[1] == (y * 255 // (h - 1) if h > 1 else 0), f"row {y}: {row!r}")
                if w > 1:
                    check(row[3 * (w - 1) + 2] == 255, f"the last pixel's red in row {y}")
        wait_for(lambda: taken([0, 2], lambda r: r == ("err", "окно свёрнуто")), "a minimised window")
        wait_for(lambda: taken(None, lambda r: r == ("err", "не удалось снять окно")), "a window that cannot be drawn")
    finally:
        p.quit()


def os_name():
    for f in ("/etc/os-release", "/usr/lib/os-release"):
        if os.path.exists(f):
            for line in open(f):
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    return "Linux"


def feedback(tmp, vendor):
    p, env, data = start(tmp, vendor, "feedback")
    path = "/api_main_feedback.php"
    sent = lambda: vendor.bodies(path)  # noqa: E731
    try:
        vendor.scenario({})
        check(p.call("send_feedback", {"topic": "Идея: x", "message": "  Больше звуков \n"}) is None, "sent")
        b = sent()[-1]
        check([k for k, _ in b] == ["topic", "message", "email", "token", "kind", "version", "os", "context", "screenshot"],
              f"the keys {b}")
        b = dict(b)
        info = f"Больше звуков\n\n— Corvel 1.0.27 · {os_name()}"
        check(b["message"] == info and b["topic"] == "Идея: x", f"the message {b['message']!r}")
        check((b["email"], b["token"], b["kind"], b["context"], b["screenshot"]) == ("", "", "", "", ""), f"{b}")
        check(b["version"] == "1.0.27" and b["os"] == os_name(), f"{b}")
        p.call("send_feedback", {"topic": " t ", "message": "m", "email": "me@example.org", "kind": "bug",
                                 "context": "   ", "screenshot": ""})
        b = dict(sent()[-1])
        check(b["message"] == f"m\n\n— Corvel 1.0.27 · {os_name()} · снимок окна приложен", f"{b['message']!r}")
        check((b["topic"], b["email"], b["context"]) == (" t ", "me@example.org", "   "), f"{b}")
        p.call("send_feedback", {"topic": "t", "message": "m", "context": "Sound FX, настройки", "screenshot": None})
        check(dict(sent()[-1])["message"].endswith(f"{os_name()} · Sound FX, настройки"), f"{sent()[-1]}")

        n = len(sent())
        for args in ({"topic": " \t", "message": "m"}, {"topic": "t", "message": "\n "}):
            check(failure(p, "send_feedback", args) == "Заполните тему и сообщение", f"{args}")
        check(len(sent()) == n, "a blank message was sent")
        for body, status, want in (({"success": False}, 200, "Не удалось отправить сообщение"),
                                   ({"success": "true"}, 200, "Не удалось отправить сообщение"),
                                   ([True], 200, "Не удалось отправить сообщение"),
                                   ({"success": False, "error": "Слишком часто"}, 200, "Слишком часто"),
                                   ("<html>", 200, " at line 1 column ")):
            answer(vendor, path, body, status)
            err = failure(p, "send_feedback", {"topic": "t", "message": "m"})
            check(want in err, f"{body}: {err}")
        answer(vendor, path, {"success": True}, 500)
        check(p.call("send_feedback", {"topic": "t", "message": "m"}) is None, "an error status with success true")
        vendor.scenario({"down": True})
        check(failure(p, "send_feedback", {"topic": "t", "message": "m"}) == "Нет связи с сервером. Проверьте интернет.", "down")
    finally:
        p.quit()
    # Signed in: the account's e-mail wins over the one typed, and the token goes along.
    p, env, data = start(tmp, vendor, "feedback-signed", config=SIGNED_IN)
    try:
        vendor.scenario({})
        p.call("send_feedback", {"topic": "t", "message": "m", "email": "typed@example.org"})
        b = dict(sent()[-1])
        check((b["email"], b["token"]) == (EMAIL, "tok-sync-1"), f"{b}")
    finally:
        p.quit()


def messages(tmp, vendor):
    path = "/api_corvel_inbox.php"
    p, env, data = start(tmp, vendor, "inbox-guest")
    try:
        vendor.scenario({})
        check(p.call("inbox_fetch") == [] and p.call("inbox_read", {"ids": [4101]}) is False, "without a token")
        check(p.call("inbox_read", {"ids": []}) is True, "no ids")
        check(vendor.requests(path) == [], "a request without a token")
    finally:
        p.quit()
    p, env, data = start(tmp, vendor, "inbox", config=SIGNED_IN)
    try:
        items = p.call("inbox_fetch")
        check([m["id"] for m in items] == [4101, 4102] and all(m["text"] for m in items), f"the messages {items}")
        check(vendor.bodies(path)[-1] == [("action", "list"), ("token", "tok-sync-1")], f"{vendor.bodies(path)[-1]}")
        check(p.call("inbox_read", {"ids": [4101]}) is True, "marked read")
        check(vendor.bodies(path)[-1] == [("action", "read"), ("ids", [4101]), ("token", "tok-sync-1")], "the read request")
        check([m["id"] for m in p.call("inbox_fetch")] == [4102], "the read message is gone")
        for body, status in (({"ok": "true", "items": items}, 200), ({"ok": 1, "items": items}, 200), ({"ok": True}, 200),
                             ({"ok": True, "items": {"a": 1}}, 200), ({"ok": True, "items": items}, 404), ("[]", 200), ("x", 200)):
            answer(vendor, path, body, status)
            check(p.call("inbox_fetch") == [], f"{body} {status}")
        answer(vendor, path, {"ok": False})
        check(p.call("inbox_read", {"ids": [1, -2]}) is False, "a refused read")
        for ids in ([1.5], [2 ** 63], ["1"]):
            failure(p, "inbox_read", {"ids": ids})
        failure(p, "inbox_read", {})
    finally:
        p.quit()


def failed_work(tmp, vendor):
    """Each sync's work runs out of memory (the program held to a little more address space than it
    has while it reads a file larger than that): the reply is the command's own words for it, and
    the program goes on."""
    p, env, data = start(tmp, vendor, "failed", config=dict(SIGNED_IN, telemetry_enabled=False))
    cases = [("sync_presets_cloud", "my_presets.json", "Task failed: "),
             ("sync_sfx_cloud", "sfx_stats.json", "Async task failed: "),
             ("sync_metadata_cloud", "sfx_data_v2.json", "Async task failed: ")]
    try:
        check(isinstance(p.call("modules_state"), (dict, list)), "a thread of the pool at hand")
        for cmd, name, prefix in cases:
            path = os.path.join(data, name)
            with open(path, "w") as f:
                f.write('"' + "x" * (60 << 20) + '"')
            room = (status_kb(p.proc.pid, "VmSize") << 10) + (32 << 20)
            resource.prlimit(p.proc.pid, resource.RLIMIT_AS, (room, resource.RLIM_INFINITY))
            try:
                err = failure(p, cmd, {"email": EMAIL})
            finally:
                resource.prlimit(p.proc.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            check(err == f"{prefix}command {cmd} panicked: out of memory", f"{cmd}: {err[:200]}")
            os.remove(path)
        check(p.call("dev_build") is False, "the program goes on")
    finally:
        p.quit()


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} for {pid}")


def main():
    run_steps((presets, sfx_stats, layout, picture, feedback, messages, failed_work), sys.argv[2:])


if __name__ == "__main__":
    main()

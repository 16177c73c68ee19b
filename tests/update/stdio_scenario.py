"""The update commands through --stdio against the vendor stand-in, with updates signed by
minisign at test time: the check and the prefetch of 1.0.28 (a second prefetch downloads nothing),
a flipped byte and an older manifest that start nothing, the installer's message read once, and an
installation that starts the stand-in installer and ends the program, which the installer
outlives.

    python3 tests/update/stdio_scenario.py <program>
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
VENDOR = os.path.join(REPO, "standins", "vendor")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402


def reply(p, cmd, **args):
    """("ok", value) or ("err", text)."""
    try:
        return "ok", p.call(cmd, args)
    except CallFailed as e:
        return "err", str(e)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_for(pred, what, timeout=30):
    end = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def lines_of(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def main():
    binary = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tw-update-stdio-")
    server = None
    progs = []
    try:
        updates = os.path.join(tmp, "updates")
        log = os.path.join(tmp, "requests.log")

        def release(version, *more):
            subprocess.run([sys.executable, os.path.join(VENDOR, "make_update.py"), updates, "--version", version,
                            "--keys", os.path.join(tmp, "keys"), *more], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(updates, "pubkey.b64")) as f:
                return f.read()

        def requests():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                paths = [json.loads(l)["path"] for l in f]
            open(log, "w").close()
            # usage pings go to the same server at their own pace; only the update's requests count
            return [path for path in paths if path.startswith("/updates/")]

        key = release("1.0.28")
        server = subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file",
                                   os.path.join(tmp, "port"), "--updates", updates, "--log", log],
                                  stdout=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(tmp, "port")), "the stand-in's port")
        base = "http://127.0.0.1:" + open(os.path.join(tmp, "port")).read()

        def start(name, program=binary):
            home = os.path.join(tmp, name)
            env = fresh_env(home)
            env.update({"TW_VENDOR_URL": base, "TW_UPDATE_PUBKEY": key})
            p = Program(program, env)
            progs.append(p)
            return p, os.path.join(env["XDG_RUNTIME_DIR"], "tarnwick-corvel", "TarnwickCorvelUpdate")

        # --- the check, the prefetch into the update folder, and a second prefetch that only reads
        # the manifest.
        p, folder = start("first")
        kind, offer = reply(p, "upd_check")
        check(kind == "ok" and offer == {"version": "1.0.28", "body": "Быстрее поиск звуков\nИсправлен перенос в DaVinci"},
              (kind, offer))
        check(list(offer) == ["version", "body"], list(offer))
        requests()
        check(reply(p, "upd_prefetch") == ("ok", "1.0.28"), "prefetch")
        installer = os.path.join(folder, "Tarnwick Corvel Setup 1.0.28")
        check(os.access(installer, os.X_OK), "the verified installer is in place and runnable")
        got = requests()
        check(got == ["/updates/corvel_linux.json", "/updates/corvel-setup-1.0.28"], ("one download", got))
        check(reply(p, "upd_prefetch") == ("ok", "1.0.28"), "second prefetch")
        check(requests() == ["/updates/corvel_linux.json"], "the second prefetch downloads nothing")

        # --- one flipped byte of the served installer: bad_sig, and nothing starts.
        served = os.path.join(updates, "corvel-setup-1.0.28")
        with open(served, "rb") as f:
            good = f.read()
        os.remove(installer)
        with open(served, "wb") as f:
            f.write(good[:100] + bytes([good[100] ^ 1]) + good[101:])
        check(reply(p, "upd_install", quiet=True) == ("err", "bad_sig"), "a flipped byte")
        check(not os.path.exists(installer), "nothing written")
        with open(served, "wb") as f:
            f.write(good)

        # --- an older version offered: the installation fails, starts nothing, the program goes on.
        release("1.0.26")
        check(reply(p, "upd_install") == ("err", "not_newer"), "an older version is not installed")
        check(reply(p, "upd_check") == ("ok", None), "nothing newer offered")
        check(not os.path.exists(os.path.join(folder, "installer.log")), "no installer ran")

        # --- the installer's message: read once; blanks give null and the file goes.
        with open(os.path.join(folder, "error.txt"), "w") as f:
            f.write("\n  Не удалось заменить файлы: программа ещё работала  \n")
        check(reply(p, "upd_last_error") == ("ok", "Не удалось заменить файлы: программа ещё работала"), "message")
        check(reply(p, "upd_last_error") == ("ok", None), "read once")
        with open(os.path.join(folder, "error.txt"), "w") as f:
            f.write(" \t\n ")
        check(reply(p, "upd_last_error") == ("ok", None), "blanks")
        check(not os.path.exists(os.path.join(folder, "error.txt")), "blank message deleted")
        p.quit()

        # --- a quiet installation by a program whose folder has blanks in its name: the installer gets
        # the folder as one argument and --quiet, no progress is sent, the program ends with 0 after
        # its reply, and the installer outlives it.
        key = release("1.0.28")
        folder_with_blanks = os.path.join(tmp, "Corvel Program Folder")
        os.makedirs(folder_with_blanks)
        program = os.path.join(folder_with_blanks, "tarnwick-corvel")
        try:
            os.link(binary, program)
        except OSError:
            shutil.copy2(binary, program)
        p, folder = start("quiet", program)
        mark = p.mark()
        check(reply(p, "upd_install", quiet=True) == ("ok", None), "quiet installation started")
        replied = time.monotonic()
        code = p.proc.wait(30)
        ended = time.monotonic()
        check(code == 0, f"exit code {code}")
        check(ended - replied >= 0.3, f"the program ended {ended - replied:.3f} s after its reply")
        check(p.events_named("upd-progress", mark) == [], "a quiet installation sends no progress")
        ilog = os.path.join(folder, "installer.log")
        wait_for(lambda: len(lines_of(ilog)) >= 1, "the installer's first line")
        first = lines_of(ilog)[0]
        check(first["args"] == ["--update", "--dir", folder_with_blanks, "--quiet"], first)
        check(len(lines_of(ilog)) == 2 or alive(first["pid"]), "the installer runs on after the program")
        wait_for(lambda: len(lines_of(ilog)) == 2, "the installer's second line")
        check(lines_of(ilog)[1] == {"done": True}, lines_of(ilog))

        # --- an installation on request: progress events, and no --quiet.
        p, folder = start("asked")
        mark = p.mark()
        check(reply(p, "upd_install") == ("ok", None), "installation started")
        check(p.proc.wait(30) == 0, "exit code")
        seen = p.events_named("upd-progress", mark)
        size = os.path.getsize(served)
        check(seen and seen[-1] == {"done": size, "total": size}, seen)
        ilog = os.path.join(folder, "installer.log")
        wait_for(lambda: len(lines_of(ilog)) >= 1, "the installer's first line")
        check(lines_of(ilog)[0]["args"] == ["--update", "--dir", os.path.dirname(binary)], lines_of(ilog))
        wait_for(lambda: len(lines_of(ilog)) == 2, "the installer's second line")
    finally:
        for p in progs:
            p.kill()
        if server:
            server.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()

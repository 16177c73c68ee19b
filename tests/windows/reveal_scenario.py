"""«Показать в папке» (reveal_in_explorer) through --stdio, against the file manager stand-in on a
private session bus. The file manager is asked first (ShowItems with the file's address), on the
bus the session variable names or, without it, on the socket in the user's run folder; its folder
is opened (xdg-open, the browser stand-in recording) only when no file manager answers: one that
refuses, none on the bus, no bus at all. Only when the folder cannot be opened either is the
window told, with the file's path. A file that is not there is told as missing and shown nowhere.

    python3 tests/windows/reveal_scenario.py <program> <file manager stand-in>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check, wait_until  # noqa: E402

BIN, FM = sys.argv[1], sys.argv[2]
BROWSER = os.path.join(HERE, "..", "..", "standins", "browser")

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip()]


tmp = tempfile.mkdtemp(prefix="tw-reveal-")
procs = []
progs = []
try:
    home = os.path.join(tmp, "home")
    env = fresh_env(home)
    socket = os.path.join(env["XDG_RUNTIME_DIR"], "bus")
    conf = os.path.join(tmp, "bus.conf")
    with open(conf, "w") as f:
        f.write(BUS_CONF.format(socket=socket))
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(bus)
    wait_until(lambda: os.path.exists(socket), "the private bus")
    address = "unix:path=" + socket

    calls, opened = os.path.join(tmp, "calls"), os.path.join(tmp, "opened")
    refuse = os.path.join(tmp, "refuse")

    def file_manager():
        ready = os.path.join(tmp, "ready")
        fm = subprocess.Popen([FM, "--log", calls, "--ready", ready, "--refuse-file", refuse],
                              env=dict(env, DBUS_SESSION_BUS_ADDRESS=address))
        procs.append(fm)
        wait_until(lambda: os.path.exists(ready), "the file manager on the bus")
        return fm

    sounds = os.path.join(home, "Звуки")
    os.makedirs(sounds)
    clip = os.path.join(sounds, "Boom Deep #1.wav")
    with open(clip, "wb") as f:
        f.write(b"RIFF")
    uri = "file://" + urllib.parse.quote(clip)

    env.update({"PATH": os.path.abspath(BROWSER) + ":" + env["PATH"], "TW_BROWSER_LOG": opened,
                "TW_BROWSER_MODE": "record"})
    fm = file_manager()

    # The bus found through the run folder's socket, with no session variable.
    p = Program(BIN, env)
    progs.append(p)
    check(p.call("reveal_in_explorer", {"path": clip}) is None, "reveal answers at once")
    got = wait_until(lambda: lines(calls), "ShowItems through the run folder's bus")
    check([json.loads(l) for l in got] == [{"method": "ShowItems", "uris": [uri], "startup_id": ""}], got)
    p.quit()

    # The bus the session variable names, and no socket in the run folder.
    p = Program(BIN, dict(env, DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=os.path.join(home, "tmp")))
    progs.append(p)
    mark = p.mark()

    def stop(proc):
        proc.kill()
        proc.wait()

    def opener_gives_up():
        with open(opened + ".mode", "w") as f:
            f.write("none")

    # How the desktop is, then whether the file manager is asked and whether the folder is opened
    # (the opener records the folder before it gives up); the window is told only in the last.
    cases = (
        ("a file manager that shows it", lambda: None, True, False),
        ("one that refuses", lambda: open(refuse, "w").close(), True, True),
        ("none on the bus", lambda: stop(fm), False, True),
        ("no bus at all", lambda: stop(bus), False, True),
        ("nothing opens the folder either", opener_gives_up, False, True),
    )
    want_calls, want_opened = 1, 0
    for what, desktop, asked, opens in cases:
        desktop()
        want_calls += asked
        want_opened += opens
        check(p.call("reveal_in_explorer", {"path": clip}) is None, f"{what}: reveal answers at once")
        wait_until(lambda: len(lines(calls)) == want_calls and len(lines(opened)) == want_opened, what)
    told = p.wait_event("open-failed", since=mark)
    check(told == {"target": clip, "what": "file"}, f"the file named: {told}")
    gone = os.path.join(sounds, "gone.wav")
    check(p.call("reveal_in_explorer", {"path": gone}) is None, "a file that is not there")
    p.wait_event("open-failed", lambda e: e.get("target") == gone, since=mark)

    check([json.loads(l)["uris"] for l in lines(calls)] == [[uri]] * 3, f"asked: {lines(calls)}")
    check(lines(opened) == [sounds] * 4, f"opened: {lines(opened)}")
    failures = p.events_named("open-failed", since=mark)
    check(failures == [{"target": clip, "what": "file"}, {"target": gone, "what": "file", "missing": True}],
          f"told: {failures}")
    p.quit()
finally:
    for p in progs:
        p.kill()
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    shutil.rmtree(tmp, ignore_errors=True)
print("ok")

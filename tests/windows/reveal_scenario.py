"""«Показать в папке» (reveal_in_explorer) through --stdio, against the file manager stand-in on a
private session bus. The file manager is asked first (ShowItems with the file's address), on the
bus the session variable names or, without it, on the socket in the user's run folder; its folder
is opened (xdg-open, the browser stand-in recording) only when no file manager answers: one that
refuses, none on the bus, no bus at all. Only when the folder cannot be opened either is the
window told, with the file's path. A file that is not there is told as missing and shown nowhere.
A bus that takes a connection and never answers (its daemon stopped) is given up after a second
and the folder opened; with one reveal waiting on such a bus, the others open the folder at once
and hold up no other work (fonts_install, which asks on the pool whether the editor runs).

    python3 tests/windows/reveal_scenario.py <program> <file manager stand-in>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check, wait_until  # noqa: E402
from vendor_standin import VendorStandin  # noqa: E402

BIN, FM = sys.argv[1], sys.argv[2]
BROWSER = os.path.join(HERE, "..", "..", "standins", "browser")
# A stopped bus is given up after a second, a file manager that does not answer after 10 s: this
# bound only catches a reveal that waits for the bus without a limit, or behind another reveal.
STOPPED_BUS_BOUND = 5
REVEALS = 20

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
stopped = None  # a bus daemon stopped: every way out lets it go on before it is ended
try:
    home = os.path.join(tmp, "home")
    env = fresh_env(home)

    def session_bus(socket):
        conf = socket + ".conf"
        with open(conf, "w") as f:
            f.write(BUS_CONF.format(socket=socket))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(bus)
        wait_until(lambda: os.path.exists(socket), "the private bus")
        return bus, "unix:path=" + socket

    bus, address = session_bus(os.path.join(env["XDG_RUNTIME_DIR"], "bus"))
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

    # A bus of its own, no file manager on it, that is stopped (kill -STOP of its daemon): it
    # takes connections and answers nothing. Fonts from the vendor stand-in, for an install.
    bus, address = session_bus(os.path.join(tmp, "bus2"))
    opened = os.path.join(tmp, "opened2")
    vendor = VendorStandin(tmp)
    procs.append(vendor.proc)
    p = Program(BIN, dict(env, DBUS_SESSION_BUS_ADDRESS=address, TW_BROWSER_LOG=opened, TW_VENDOR_URL=vendor.url,
                          TW_CA_FILE=vendor.ca))
    progs.append(p)
    check(p.call("fonts_catalog_refresh") is True, "the stand-in's font catalogue")

    def stop_bus(on):
        global stopped
        os.kill(bus.pid, signal.SIGSTOP if on else signal.SIGCONT)
        stopped = bus if on else None

    # Stopped before the program reaches it: the folder is opened once the connection is given up.
    stop_bus(True)
    asked = time.monotonic()
    p.call("reveal_in_explorer", {"path": clip})
    wait_until(lambda: lines(opened) == [sounds], "stopped bus: the folder opened", timeout=STOPPED_BUS_BOUND)
    print(f"stopped bus: the folder opened in {time.monotonic() - asked:.2f} s")
    # Going on: the bus answers that no file manager is there, and the folder is opened.
    stop_bus(False)
    p.call("reveal_in_explorer", {"path": clip})
    wait_until(lambda: len(lines(opened)) == 2, "no file manager on the bus that went on")
    # Stopped again: one reveal waits on the connection for the file manager's answer; those made
    # meanwhile open the folder at once, and an install is not held up.
    stop_bus(True)
    asked = time.monotonic()
    for _ in range(1 + REVEALS):
        p.call("reveal_in_explorer", {"path": clip})
    wait_until(lambda: len(lines(opened)) == 2 + REVEALS, f"stopped bus: {REVEALS} reveals opened the folder",
               timeout=STOPPED_BUS_BOUND)
    print(f"stopped bus: {REVEALS} of {1 + REVEALS} reveals opened the folder in {time.monotonic() - asked:.2f} s")
    r = p.call("fonts_install", {"id": "comfortaa"}, timeout=30)
    check(r.get("ok") is True and r.get("files") == 3, f"stopped bus: fonts_install {r}")
    # The reveal that waits gives up after the file manager's time limit and opens the folder.
    wait_until(lambda: len(lines(opened)) == 3 + REVEALS, "the waiting reveal opened the folder")
    check(set(lines(opened)) == {sounds}, f"opened: {set(lines(opened))}")
    p.quit()
    stop_bus(False)
finally:
    for p in progs:
        p.kill()
    if stopped:
        os.kill(stopped.pid, signal.SIGCONT)
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    shutil.rmtree(tmp, ignore_errors=True)
print("ok")

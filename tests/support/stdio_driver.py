"""Drives the program's --stdio transport from a scenario: calls by id, events as they come."""
import json
import os
import queue
import subprocess
import threading
import time


class Program:
    def __init__(self, binary, env, **popen):
        # `popen`: more of Popen's arguments (user=… for a run as another account, stderr=… to
        # keep what the program prints besides its messages, which --stdio sends there).
        popen.setdefault("stderr", subprocess.DEVNULL)
        self.proc = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, **popen)
        self.replies = {}
        self.events = []
        self.cv = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                msg = json.loads(raw)
            except ValueError:
                continue
            with self.cv:
                if "event" in msg:
                    msg["at"] = time.monotonic()  # when it arrived
                    self.events.append(msg)
                elif "id" in msg:
                    self.replies[msg["id"]] = msg
                self.cv.notify_all()

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj, ensure_ascii=False) + "\n").encode())
        self.proc.stdin.flush()

    def call(self, cmd, args=None, timeout=60):
        """The reply value; raises CallFailed with the error text."""
        i = self.next_id
        self.next_id += 1
        self.send({"id": i, "cmd": cmd, "args": args or {}})
        with self.cv:
            if not self.cv.wait_for(lambda: i in self.replies, timeout):
                raise AssertionError(f"no reply to {cmd} within {timeout} s")
            msg = self.replies.pop(i)
        if "err" in msg:
            raise CallFailed(msg["err"])
        return msg["ok"]

    def mark(self):
        """A position in the event list: wait_event looks only at events after it."""
        with self.cv:
            return len(self.events)

    def wait_event(self, name, pred=lambda p: True, since=0, timeout=20):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for e in self.events[since:]:
                    if e["event"] == name and pred(e["payload"]):
                        return e["payload"]
                left = end - time.monotonic()
                if left <= 0:
                    names = [e["event"] for e in self.events[since:]]
                    raise AssertionError(f"no {name} event within {timeout} s; saw {names}")
                self.cv.wait(left)

    def events_named(self, name, since=0):
        with self.cv:
            return [e["payload"] for e in self.events[since:] if e["event"] == name]

    def states(self, name, since=0):
        """The payloads of `name` that the page keeps, in order: one numbered ("seq") below the last
        kept one is stale (sent late by a slower thread) and dropped, as the page drops it."""
        kept = []
        for p in self.events_named(name, since):
            if kept and p.get("seq", 0) < kept[-1].get("seq", 0):
                continue
            kept.append(p)
        return kept

    def quit(self, timeout=15):
        self.send({"shell": "tray", "item": "quit"})
        try:
            return self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class CallFailed(Exception):
    pass


def fresh_env(home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": home,
           "DISPLAY": ""}
    for k, sub in (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                   ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        env[k] = os.path.join(home, sub)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    return env

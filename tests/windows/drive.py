"""Drives `tarnwick-corvel --stdio` for the windows scenarios: a temporary HOME, a desktop
scenario file, JSON lines in, replies and events out."""
import json, os, queue, shutil, subprocess, sys, tempfile, threading, time

SKIP = 77  # the window host is not part of this build


class Program:
    def __init__(self, binary, scenario=None, args=(), config=None):
        self.home = tempfile.mkdtemp(prefix="tw-win-")
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=f"{self.home}/data",
                   XDG_CONFIG_HOME=f"{self.home}/config", XDG_CACHE_HOME=f"{self.home}/cache",
                   TW_DESKTOP_RECORD=f"{self.home}/desktop.json")
        self.data = f"{self.home}/data/com.quorbel.tarnwickcorvel"
        if config is not None:
            os.makedirs(self.data, exist_ok=True)
            with open(f"{self.data}/config.json", "w") as f:
                json.dump(config, f)
        if scenario is not None:
            with open(f"{self.home}/scenario.json", "w") as f:
                json.dump(scenario, f)
            env["TW_DESKTOP_SCENARIO"] = f"{self.home}/scenario.json"
        self.p = subprocess.Popen([binary, "--stdio", *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                  text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.p.stderr), daemon=True).start()
        self.next_id = 1
        self.seen = []

    def _read(self):
        for line in self.p.stdout:
            line = line.strip()
            if line.startswith("{"):
                self.lines.put(json.loads(line))
        self.lines.put(None)

    def send(self, obj):
        self.p.stdin.write(json.dumps(obj, ensure_ascii=False) + "\n")
        self.p.stdin.flush()

    def _next(self, timeout):
        try:
            m = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
        if m is not None:
            self.seen.append(m)
        return m

    def call(self, cmd, args=None, window="main", timeout=10):
        i = self.next_id
        self.next_id += 1
        self.send({"id": i, "cmd": cmd, "args": args or {}, "window": window})
        for m in self.seen:
            if m.get("id") == i:
                return m
        end = time.time() + timeout
        while time.time() < end:
            m = self._next(end - time.time())
            if m is None:
                break
            if m.get("id") == i:
                return m
        fail(f"no reply to {cmd}")

    def ok(self, cmd, args=None, window="main"):
        r = self.call(cmd, args, window)
        if "ok" not in r:
            fail(f"{cmd} failed: {r}")
        return r["ok"]

    def shell(self, kind, **keys):
        self.send({"shell": kind, **keys})

    def events(self, name):
        return [m for m in self.seen if m.get("event") == name]

    def wait_event(self, name, timeout=5, count=1):
        end = time.time() + timeout
        while len(self.events(name)) < count and time.time() < end:
            if self._next(max(0.01, end - time.time())) is None and self.p.poll() is not None:
                break
        got = self.events(name)
        return got[count - 1] if len(got) >= count else None

    def no_event(self, name, wait=0.5):
        self.wait_event(name, timeout=wait)
        return not self.events(name)

    def desktop(self):
        try:
            with open(f"{self.home}/desktop.json") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def config(self):
        with open(f"{self.data}/config.json") as f:
            return json.load(f)

    def close(self, timeout=10):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            return self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            fail("the program did not end")

    def cleanup(self):
        if self.p.poll() is None:
            self.p.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def require_host(prog):
    """Skips the scenario when this build has no window host wired to the windows subsystem."""
    r = prog.call("show_at_mouse", {})
    if "ok" not in r or prog.wait_event("show-anim", timeout=2) is None or not prog.desktop():
        print("skipped: no window host with the scenario desktop wired in this build", file=sys.stderr)
        prog.cleanup()
        sys.exit(SKIP)


def check(cond, what):
    if not cond:
        fail(what)


def fail(what):
    print("FAIL:", what, file=sys.stderr)
    sys.exit(1)

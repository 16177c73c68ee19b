"""What the library-sync scenarios share: the program over --stdio (the shared scenario
driver), the vendor stand-in with its server library, scenario and request log, and the
program's folders of the server library."""
import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402,F401


def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)


def err_of(prog, cmd, args):
    try:
        prog.call(cmd, args)
    except CallFailed as e:
        return str(e)
    sys.exit(f"FAIL: {cmd} {args} should fail")


def tone(path, seconds, hz=440, rate=8000):
    """A mono 16-bit WAV of a sine; its bytes differ with the tone."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    n = int(rate * seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * hz * i / rate))) for i in range(n)))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sound_row(file, name, folder="Folder", dur="1.0", en="", descr="", peaks="", src=""):
    return "\t".join([file, "1", name, folder, dur, "", "", "", en, descr, peaks, src])


def music_row(file, name, folder="Music", dur="10.0"):
    cols = [""] * 26
    cols[0], cols[1], cols[2], cols[3], cols[4], cols[8], cols[16], cols[25] = file, "1", name, folder, dur, "ambient", "90", "50"
    return "\t".join(cols)


class Vendor:
    """The stand-in of the vendor's server, its library in `lib` (manifests and files)."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "vendor")
        self.lib = os.path.join(self.dir, "library")
        for sub in ("sfx", "music"):
            os.makedirs(os.path.join(self.lib, sub), exist_ok=True)
        self.scenario_path = os.path.join(self.dir, "scenario.json")
        self.log = os.path.join(self.dir, "requests.log")
        self.scenario({})
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"),
                                      "--port-file", port_file, "--scenario", self.scenario_path,
                                      "--log", self.log, "--library", self.lib],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.02)
        self.url = "http://127.0.0.1:" + open(port_file).read().strip()

    def scenario(self, sc):
        tmp = self.scenario_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(sc, f)
        os.replace(tmp, self.scenario_path)

    def manifest(self, kind, rows, head=("OK",)):
        name = "manifest.txt" if kind == "sfx" else "music.txt"
        with open(os.path.join(self.lib, name), "w", encoding="utf-8") as f:
            f.write("\n".join(list(head) + rows) + "\n")

    def file(self, kind, name, seconds=1.0, hz=440):
        path = os.path.join(self.lib, kind, name)
        tone(path, seconds, hz)
        return path

    def requests(self, path=None, query=None):
        if not os.path.exists(self.log):
            return []
        out = [json.loads(line) for line in open(self.log, encoding="utf-8")]
        return [r for r in out if (path is None or r["path"] == path) and (query is None or r["query"] == query)]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Folders:
    """The program's folders of the server library under a test home."""

    def __init__(self, env):
        data = env["XDG_DATA_HOME"]
        self.music_root = os.path.join(data, "com.quorbel.tarnwickcorvel", "cloud_lib")
        self.sfx_root = os.path.join(data, "Tarnwick", "Corvel", "cloud", "sfx")

    def root(self, kind):
        return self.sfx_root if kind == "sfx" else self.music_root

    def files(self, kind):
        return os.path.join(self.root(kind), "files")

    def manifest(self, kind):
        return os.path.join(self.root(kind), "manifest.txt" if kind == "sfx" else "music.txt")

    def etag(self, kind):
        return os.path.join(self.root(kind), "manifest.etag" if kind == "sfx" else "music.etag")


def tag_sent(request):
    """The If-None-Match header of a logged request, or None."""
    return next((v for k, v in request.get("headers", {}).items() if k.lower() == "if-none-match"), None)


def age(path, seconds):
    """Sets a file's modification time `seconds` into the past."""
    t = time.time() - seconds
    os.utime(path, (t, t))


def start(tmp, binary):
    """A fresh home, the vendor stand-in and the program pointed at it."""
    vendor = Vendor(tmp)
    env = fresh_env(os.path.join(tmp, "home"))
    env["TW_VENDOR_URL"] = vendor.url
    return vendor, env, Folders(env)

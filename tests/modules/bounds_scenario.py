"""A hostile vendor server through --stdio: answers that never end (the modules feed, the library
manifests) are refused and the program goes on; an engine archive that
unpacks to more than the disk holds fails with "disk" and leaves the disk as it was. After each,
the program runs and its memory is back under 100 MB.

    python3 tests/modules/bounds_scenario.py <program> [--small-disk]

With --small-disk (run inside a mount namespace of its own, as root) the data folder is a 160 MB
tmpfs; without it the archive case is skipped.
"""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
VENDOR = os.path.join(REPO, "standins", "vendor")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stdio_driver import CallFailed, Program, fresh_env  # noqa: E402

MB = 1 << 20


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def reply(p, cmd, **args):
    try:
        return "ok", p.call(cmd, args, timeout=120)
    except CallFailed as e:
        return "err", str(e)


def mods(state):
    return {m["id"]: m for m in state["mods"]}


def memory_kb(p, field):
    with open(f"/proc/{p.proc.pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def settles_under(p, limit_mb, what):
    """The program runs and its resident memory comes back under the limit (waited for, bounded)."""
    end = time.monotonic() + 60
    while True:
        check(p.proc.poll() is None, f"the program ended ({p.proc.returncode}) after {what}")
        rss = memory_kb(p, "VmRSS") // 1024
        if rss < limit_mb:
            return rss
        check(time.monotonic() < end, f"memory stays at {rss} MB after {what}")
        time.sleep(0.1)


class Endless(BaseHTTPRequestHandler):
    """Every answer is 200 and never ends: chunks of no declared length, or a declared length of
    3 GiB (the library manifests), sent as fast as the program reads."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.server.paths.append(self.path)
        block = b"OK\t" + b"x" * (64 * 1024 - 3)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        declared = self.path.startswith("/api_cutfold_lib.php")
        if declared:
            self.send_header("Content-Length", str(3 << 30))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            while True:
                if declared:
                    self.wfile.write(block)
                else:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
        except OSError:
            pass

    do_GET = answer
    do_POST = answer


def hostile_bodies(binary, tmp):
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Endless)
    srv.daemon_threads = True
    srv.paths = []
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    env = fresh_env(os.path.join(tmp, "hostile"))
    env["TW_VENDOR_URL"] = "http://127.0.0.1:%d" % srv.server_address[1]
    p = Program(binary, env)
    try:
        mark = p.mark()
        check(reply(p, "modules_install") == ("ok", True), "a modules pass starts")
        done = p.wait_event("modules-progress", lambda s: not s["running"], since=mark, timeout=120)
        check(done["net"] == "offline" and mods(done)["engine"]["error"] == "net", done)
        for section in ("sfx", "music"):
            kind, items = reply(p, "get_sfx_files", aiEnabled=False, section=section)
            check(kind == "ok" and not [i for i in items if "cloud" in i], (section, kind, items))
        paths = [q.split("?")[0] for q in srv.paths]
        check("/corvel/modules/linux-x64.txt" in paths and paths.count("/api_cutfold_lib.php") >= 2, paths)
        peak = memory_kb(p, "VmHWM") // 1024
        rss = settles_under(p, 100, "the endless answers")
        # The bound held all along: a body is never kept past its cap.
        check(peak < 400, f"the program reached {peak} MB")
        print(f"endless answers: refused, peak {peak} MB, now {rss} MB")
        p.quit()
    finally:
        p.kill()
        srv.shutdown()


def zip_bomb(binary, tmp):
    home = os.path.join(tmp, "bomb")
    env = fresh_env(home)
    disk = env["XDG_DATA_HOME"]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=160m", "tmpfs", disk], check=True)
    try:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        archive = os.path.join(served, "corvel-helper-linux-x64-bomb.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            info = zipfile.ZipInfo("helper/cfhelper/model.bin")
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                zeros = bytes(MB)
                for _ in range(300):
                    f.write(zeros)
        with open(archive, "rb") as f:
            sha = hashlib.sha256(f.read()).hexdigest()
        size = os.path.getsize(archive)
        with open(os.path.join(served, "linux-x64.txt"), "w") as f:
            f.write(f"v\t3001\ni\tengine\thelper\t{os.path.basename(archive)}\t{size}\t{sha}\tzip\n")
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file", port_file,
                                   "--modules", served], stdout=subprocess.DEVNULL)
        try:
            for _ in range(400):
                if os.path.exists(port_file):
                    break
                time.sleep(0.025)
            env["TW_VENDOR_URL"] = "http://127.0.0.1:" + open(port_file).read()
            os.makedirs(disk, exist_ok=True)
            free_before = shutil.disk_usage(disk).free
            p = Program(binary, env)
            try:
                mark = p.mark()
                check(reply(p, "modules_install") == ("ok", True), "a modules pass starts")
                done = p.wait_event("modules-progress", lambda s: not s["running"], since=mark, timeout=240)
                engine = mods(done)["engine"]
                check(engine["status"] == "err" and engine["error"] == "disk", engine)
                root = os.path.join(disk, "Tarnwick", "Corvel")
                check(not os.path.exists(os.path.join(root, "dl", "x_helper")), "the staging folder is gone")
                check(not os.path.exists(os.path.join(root, "helper")), "no engine folder")
                free_after = shutil.disk_usage(disk).free
                check(free_before - free_after < 8 * MB, f"the disk keeps {(free_before - free_after) // MB} MB")
                rss = settles_under(p, 100, "the archive that fills the disk")
                print(f"archive of {size // 1024} KiB that unpacks to 300 MB on a 160 MB disk: disk, "
                      f"{(free_before - free_after) // MB} MB kept, memory {rss} MB")
                p.quit()
            finally:
                p.kill()
        finally:
            server.kill()
            server.wait()
    finally:
        subprocess.run(["umount", "-l", disk], check=False)


def main():
    binary = os.path.abspath(sys.argv[1])
    small_disk = "--small-disk" in sys.argv[2:]
    tmp = tempfile.mkdtemp(prefix="tw-bounds-")
    try:
        hostile_bodies(binary, tmp)
        if small_disk:
            zip_bomb(binary, tmp)
        else:
            print("no mount namespace here: the archive case is skipped")
        print("ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

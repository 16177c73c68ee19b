#!/usr/bin/env python3
"""Pages that ask and never read, then close; the program's resident size before, with the pages,
at its peak and 1 s, 10 s and 30 s after they closed. Then a page that reads every reply: the
program's memory mappings before and after its calls.

 - large replies: 20 sockets each send calls with large replies (the sound list of
   bench_library_sync_bench's 20,000-file home, a reply the list keeps, and audio_probe of 300,000
   paths, a reply made for each call); one run;
 - replies of 60 KB (a page's usual size of reply): 20 sockets each send 3,000 calls of a command
   whose unknown name of 60,000 characters the reply echoes, in a home of its own with nothing in
   it; five runs (`runs`), each given as its figures and whether the program was back under
   100 MB 10 s after the sockets closed. A page stops sending once the program has not taken its
   messages for a while (it reads no more from a page that reads nothing);
 - mappings: one socket that reads every reply sends 100,000 calls of audio_probe with 1,000 paths
   (messages of some 6 KB), then 3,000 calls with replies of 60 KB; the count of the program's
   mappings (/proc/PID/maps) before and after each.

usage: bench/page_sockets_memory.py [tarnwick-corvel] [bench_library_sync_bench] [runs] [probe calls]
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import REPO, Run, arg, proc_status as status, wait_port

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
maker = sys.argv[2] if len(sys.argv) > 2 else "build/bench/bench_library_sync_bench"
runs = arg(3, 5)
probes = arg(4, 100000)
PAGES = 20
BOUND_MB = 100
STALL_S = 3  # a page whose messages the program has not taken for this long stops sending


def frame(text):
    """A masked text frame, as a page sends it."""
    data = text.encode()
    head = bytearray([0x81])
    n = len(data)
    if n < 126:
        head.append(0x80 | n)
    elif n < 1 << 16:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    mask = os.urandom(4)
    return bytes(head) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def open_page(port, token, reads=False):
    s = socket.create_connection(("127.0.0.1", port))
    if not reads:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # reads nothing: keep little in the kernel
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ipc?window=main&token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    if b" 101 " not in head.split(b"\r\n")[0]:
        sys.exit(f"the socket was refused: {head[:80]!r}")
    return s


class Replies:
    """Reads a page's replies, one message at a time (the program's frames come unmasked, a long
    message in pieces)."""

    def __init__(self, s):
        self.s, self.buf = s, bytearray()

    def _need(self, n):
        while len(self.buf) < n:
            got = self.s.recv(1 << 20)
            if not got:
                raise EOFError("the program closed the page")
            self.buf += got

    def message(self):
        size = 0
        while True:
            self._need(2)
            fin, n, at = self.buf[0] & 0x80, self.buf[1] & 127, 2
            if n == 126:
                self._need(4)
                n, at = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                self._need(10)
                n, at = int.from_bytes(self.buf[2:10], "big"), 10
            self._need(at + n)
            del self.buf[:at + n]
            size += n
            if fin:
                return size


def mappings(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sum(1 for _ in f)


def start(run, home, url):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               TW_VENDOR_URL=url)
    p = run.own(subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env))
    address = None
    for raw in p.stderr:
        m = re.search(rb"http://127\.0\.0\.1:(\d+)/index\.html#token=([0-9a-f]+)", raw)
        if m:
            address = int(m.group(1)), m.group(2).decode()
            break
    threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True).start()
    threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
    return p, address


def quit(run, p):
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    p.wait(timeout=30)
    run.procs.remove(p)


def ask_and_close(p, address, messages, made):
    """Every page sends its messages (each page on a thread of its own, so a page the program ends
    for holding too much stops only itself); after `made` seconds the pages close. The sizes in MB:
    with the pages, the peak, and {1, 10, 30: after they closed}."""
    pages = [open_page(*address) for _ in range(PAGES)]

    def send(s):
        s.settimeout(STALL_S)
        try:
            for m in messages:
                s.sendall(m)
        except OSError:
            pass  # the program ended the page, or takes no more from it

    senders = [threading.Thread(target=send, args=(s,)) for s in pages]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    time.sleep(made)  # the replies are made and queued
    peak, held = status(p.pid, "VmHWM"), status(p.pid, "VmRSS")
    for s in pages:
        s.close()
    closed = time.monotonic()
    after = {}
    for t in (1, 10, 30):
        time.sleep(max(0, closed + t - time.monotonic()))
        after[t] = status(p.pid, "VmRSS")
    return held, peak, after


def line(rest, held, peak, after):
    return (f"at rest {rest:6.1f} MB; with the pages {held:6.1f} MB (peak {peak:6.1f} MB); after they closed: "
            + ", ".join(f"{t} s {mb:6.1f} MB" for t, mb in after.items()))


with Run("tw-bench-sockets-") as run:
    # Large replies, in the sound list's home.
    env = dict(os.environ, TW_BENCH_FILES="20000")
    subprocess.run([maker, "--benchmark_filter=BM_kept_warm/0", "--benchmark_min_time=0.001"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    home = os.path.join(tempfile.gettempdir(), "tw-library-sync-bench")
    vendor = run.own(subprocess.Popen(
        [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--library",
         os.path.join(home, "vendor"), "--port-file", os.path.join(run.tmp, "port")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    url = "http://127.0.0.1:" + wait_port(os.path.join(run.tmp, "port"), vendor, "the vendor stand-in")
    p, address = start(run, home, url)
    p.stdin.write(b'{"id":1,"cmd":"get_sfx_files","args":{"aiEnabled":false,"section":"sfx"}}\n')
    p.stdin.flush()
    time.sleep(3)  # the list is made and kept
    rest = status(p.pid, "VmRSS")
    probe = frame(json.dumps({"cmd": "audio_probe", "paths": ["/x"] * 300000, "callback": 1}))
    listing = frame(json.dumps({"cmd": "get_sfx_files", "aiEnabled": False, "section": "sfx", "callback": 1}))
    held, peak, after = ask_and_close(p, address, [listing, probe] * 3, 8)
    print(f"{PAGES} pages, 6 calls each (sound lists and probes of 300,000 paths), none read")
    print("  " + line(rest, held, peak, after))
    quit(run, p)

    # Replies of 60 KB, in empty homes.
    mid = frame(json.dumps({"cmd": "x" * 60000, "callback": 1, "error": 2}))
    print(f"{PAGES} pages, 3,000 calls each (an unknown name of 60,000 characters: replies of 60 KB), "
          f"none read; {runs} runs")
    under = 0
    for r in range(runs):
        home = os.path.join(run.tmp, f"home{r}")
        os.makedirs(os.path.join(home, "share", "com.quorbel.tarnwickcorvel"))
        p, address = start(run, home, url)
        time.sleep(1)
        rest = status(p.pid, "VmRSS")
        held, peak, after = ask_and_close(p, address, [mid] * 3000, 10)
        ok = after[10] < BOUND_MB
        under += ok
        print(f"  run {r + 1}: " + line(rest, held, peak, after) + ("" if ok else f"   over {BOUND_MB} MB at 10 s"))
        quit(run, p)
    print(f"  under {BOUND_MB} MB 10 s after the pages closed: {under} of {runs} runs")

    # Mappings, a page that reads every reply.
    home = os.path.join(run.tmp, "home-maps")
    os.makedirs(os.path.join(home, "share", "com.quorbel.tarnwickcorvel"))
    p, address = start(run, home, url)
    s = open_page(*address, reads=True)
    replies = Replies(s)
    probe = frame(json.dumps({"cmd": "audio_probe", "paths": ["/x/a.wav"] * 1000, "callback": 1}))

    def calls(message, n, in_flight=32):
        """The number of calls answered (fewer when the program ends meanwhile)."""
        sent = 0
        for got in range(n):
            try:
                while sent < n and sent - got < in_flight:
                    s.sendall(message)
                    sent += 1
                replies.message()
            except (OSError, EOFError):
                return got
        return n

    print(f"one page that reads every reply: mappings of the program before and after")
    for what, message, n in ((f"{probes:,} calls of audio_probe with 1,000 paths", probe, probes),
                             ("3,000 calls with replies of 60 KB", mid, 3000)):
        calls(message, 50)  # the threads and buffers a call needs are made
        time.sleep(1)
        before = mappings(p.pid)
        t = time.monotonic()
        done = calls(message, n)
        secs = time.monotonic() - t
        if done < n:
            time.sleep(1)
            code = p.poll()
            state = f"ended with code {code}" if code is not None else f"{mappings(p.pid)} mappings"
            print(f"  {what}: the program stopped answering after {done:,} calls, {secs:.1f} s "
                  f"({before} mappings before; then {state})")
            break
        time.sleep(1)
        now = mappings(p.pid)
        print(f"  {what}: {before} -> {now} mappings ({now - before:+d}) in {secs:.1f} s "
              f"({n / secs:,.0f} calls/s), resident {status(p.pid, 'VmRSS'):.1f} MB")
    s.close()
    if done == n:
        quit(run, p)  # else it is ended with the run

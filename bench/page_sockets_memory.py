#!/usr/bin/env python3
"""Pages that ask and never read: 20 sockets of the page server each send calls with large
replies (the sound list of bench_library_sync_bench's 20,000-file home, a reply the list keeps,
and audio_probe of 300,000 paths, a reply made for each call) and read none of them; then they
close. Prints the program's resident size at rest before, its peak, and 1 s, 10 s and 30 s after
the sockets closed.

usage: bench/page_sockets_memory.py [tarnwick-corvel] [bench_library_sync_bench]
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

from benchlib import REPO, Run, proc_status as status, wait_port

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
maker = sys.argv[2] if len(sys.argv) > 2 else "build/bench/bench_library_sync_bench"
PAGES, CALLS = 20, 6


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


def open_page(port, token):
    s = socket.create_connection(("127.0.0.1", port))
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


with Run("tw-bench-sockets-") as run:
    env = dict(os.environ, TW_BENCH_FILES="20000")
    subprocess.run([maker, "--benchmark_filter=BM_kept_warm/0", "--benchmark_min_time=0.001"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    home = os.path.join(tempfile.gettempdir(), "tw-library-sync-bench")
    vendor = run.own(subprocess.Popen(
        [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--library",
         os.path.join(home, "vendor"), "--port-file", os.path.join(run.tmp, "port")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    url = "http://127.0.0.1:" + wait_port(os.path.join(run.tmp, "port"), vendor, "the vendor stand-in")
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
    p.stdin.write(b'{"id":1,"cmd":"get_sfx_files","args":{"aiEnabled":false,"section":"sfx"}}\n')
    p.stdin.flush()
    time.sleep(3)  # the list is made and kept
    rest = status(p.pid, "VmRSS")
    probe = json.dumps({"cmd": "audio_probe", "paths": ["/x"] * 300000, "callback": 1})
    listing = json.dumps({"cmd": "get_sfx_files", "aiEnabled": False, "section": "sfx", "callback": 1})
    pages = [open_page(*address) for _ in range(PAGES)]
    for s in pages:
        for k in range(CALLS):
            s.sendall(frame({"both": probe if k % 2 else listing, "probe": probe, "list": listing}[os.environ.get("TW_PROBE_KIND", "both")]))
    time.sleep(8)  # the replies are made and queued
    peak = status(p.pid, "VmHWM")
    held = status(p.pid, "VmRSS")
    for s in pages:
        s.close()
    closed = time.monotonic()
    after = {}
    for t in (1, 10, 30):
        time.sleep(max(0, closed + t - time.monotonic()))
        after[t] = status(p.pid, "VmRSS")
    print(f"{PAGES} pages, {CALLS} calls each (sound lists and probes of 300,000 paths), none read")
    print(f"resident at rest {rest:6.1f} MB; with the pages {held:6.1f} MB (peak {peak:6.1f} MB)")
    print("after they closed: " + ", ".join(f"{t} s {mb:6.1f} MB" for t, mb in after.items()))
    p.stdin.write(b'{"shell":"tray","item":"quit"}\n')
    p.stdin.close()
    p.wait(timeout=30)
    run.procs.remove(p)

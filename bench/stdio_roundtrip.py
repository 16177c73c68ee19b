#!/usr/bin/env python3
"""Round trips through `tarnwick-corvel --stdio`: one request written, its reply read, 10,000
times (dev_build), then the same number sent at once and read back. Prints the cost per call.

usage: bench/stdio_roundtrip.py [path/to/tarnwick-corvel] [count]
"""
import io, json, os, subprocess, sys, tempfile, threading, time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnwick-corvel"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    # Requests go out unbuffered, one write each; replies are read through a buffered reader
    # (an unbuffered pipe would cost one system call per byte of every reply).
    p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    out = io.BufferedReader(p.stdout, buffer_size=1 << 16)

    def request(i):
        return (json.dumps({"id": i, "cmd": "dev_build"}) + "\n").encode()

    # Warm up: the first reply also waits for start-up.
    p.stdin.write(request(0)); out.readline()

    t0 = time.perf_counter()
    for i in range(1, count + 1):
        p.stdin.write(request(i))
        line = out.readline()
        if not line.startswith(b'{"id":%d,"ok":false}' % i):
            sys.exit("unexpected reply: %r" % line)
    serial = time.perf_counter() - t0

    t0 = time.perf_counter()
    # Written from another thread: the replies fill the pipe while the requests still go in.
    writer = threading.Thread(target=p.stdin.write, args=(b"".join(request(i) for i in range(count)),))
    writer.start()
    for _ in range(count):
        out.readline()
    pipelined = time.perf_counter() - t0
    writer.join()

    p.stdin.close()
    rc = p.wait()
    print(f"{count} round trips, one at a time: {serial * 1e6 / count:.1f} us per call")
    print(f"{count} calls sent at once:        {pipelined * 1e6 / count:.1f} us per call")
    sys.exit(rc)

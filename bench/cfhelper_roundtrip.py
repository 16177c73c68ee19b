#!/usr/bin/env python3
"""Round trips through the helper engine stand-in's `serve` over a pipe, as the program's host
speaks to it: one request written, its reply read, 10,000 times, for a small request ("resume")
and for a text search over a small index; then 10,000 requests sent at once and their replies
read back by id. Prints the cost per request (the host aims at under 100 us each), beside the
same round trips through `cat`, the cheapest line echo over the same pipes, and their ratio.

usage: bench/cfhelper_roundtrip.py [path/to/cfhelper] [count]
"""
import json, os, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
engine = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "standins", "cfhelper", "cfhelper")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root")
    subprocess.run(["bash", os.path.join(here, "..", "standins", "cfhelper", "install.sh"), root, engine],
                   check=True, stderr=subprocess.DEVNULL)
    sounds = os.path.join(tmp, "sfx")
    os.makedirs(sounds)
    kinds = {"rain": "anoisesrc=color=pink:seed={i}:amplitude=0.4:d=2",
             "ding": "aevalsrc='0.5*sin(2*PI*{f}*t)*exp(-3*t)':d=1:s=44100",
             "whoosh": "aevalsrc='(random({i})*2-1)*0.6*sin(PI*t/0.8)':d=0.8:s=44100"}
    for i in range(8):
        for k, src in kinds.items():
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            src.format(i=i + 1, f=800 + 100 * i), os.path.join(sounds, f"{k}_{i}.wav")], check=True)

    env = dict(os.environ, TS_DATA=root, TS_ONNX=os.path.join(root, "models"), TS_THREADS="2", HF_HUB_OFFLINE="1")
    env.pop("CFHELPER_SCENARIO", None)
    p = subprocess.Popen([os.path.join(root, "helper", "cfhelper", "cfhelper"), "serve"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0)
    out = open(p.stdout.fileno(), "rb", buffering=1 << 16, closefd=False)  # readline reads blocks, not bytes
    fd = p.stdin.fileno()
    out.readline()  # the start line

    def call(obj):
        os.write(fd, (json.dumps(obj) + "\n").encode())
        while True:
            reply = json.loads(out.readline())
            if reply.get("id") == obj["id"]:
                return reply

    call({"cmd": "index", "roots": [sounds], "only": None, "id": 1})

    def serial(make, check):
        lines = [make(i) for i in range(count)]
        times = []
        for i, line in enumerate(lines):
            t0 = time.perf_counter()
            os.write(fd, line)
            reply = out.readline()
            times.append(time.perf_counter() - t0)
            if not reply.startswith(check(i)):
                sys.exit("unexpected reply: %r" % reply)
        times.sort()
        return sum(times) / count, times[count // 2], times[int(count * 0.99)]

    small = serial(lambda i: b'{"cmd":"resume","id":%d}\n' % (10 + i), lambda i: b'{"id":%d,"ok":true' % (10 + i))
    base = 10 + count
    search = serial(lambda i: b'{"cmd":"search","text":"rain","limit":5,"qx":null,"id":%d}\n' % (base + i),
                    lambda i: b'{"id":%d,"ok":true,"items":[["' % (base + i))

    base += count
    burst = b"".join(b'{"cmd":"resume","id":%d}\n' % (base + i) for i in range(count))
    t0 = time.perf_counter()
    writer = threading.Thread(target=p.stdin.write, args=(burst,))
    writer.start()
    seen = set()
    for _ in range(count):
        seen.add(json.loads(out.readline())["id"])
    pipelined = time.perf_counter() - t0
    writer.join()
    if seen != set(range(base, base + count)):
        sys.exit("replies missing in the burst")

    p.stdin.close()
    rc = p.wait()

    # The peer: the same small lines echoed by cat.
    c = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    cout = open(c.stdout.fileno(), "rb", buffering=1 << 16, closefd=False)
    line = b'{"cmd":"resume","id":1}\n'
    t0 = time.perf_counter()
    for _ in range(count):
        os.write(c.stdin.fileno(), line)
        cout.readline()
    echo = (time.perf_counter() - t0) / count
    c.stdin.close()
    c.wait()

    us = lambda s: s * 1e6
    print(f"{count} round trips, one at a time, resume:            {us(small[0]):6.1f} us per request"
          f" (median {us(small[1]):.1f}, 99th percentile {us(small[2]):.1f})")
    print(f"{count} round trips, one at a time, search (24 sounds): {us(search[0]):6.1f} us per request"
          f" (median {us(search[1]):.1f}, 99th percentile {us(search[2]):.1f})")
    print(f"{count} requests sent at once, replies by id:         {us(pipelined / count):6.1f} us per request")
    print(f"{count} lines echoed by cat over the same pipes:        {us(echo):6.1f} us per line;"
          f" resume costs {small[0] / echo:.2f}x that")
    sys.exit(rc)

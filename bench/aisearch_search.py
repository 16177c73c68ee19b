#!/usr/bin/env python3
"""Text search by meaning over an index of 50,000 sounds, through the program as the page asks
it: `sfx_ai_search` with `fast` over --stdio, the program's helper host and our helper engine.
The index is grown from a dozen sounds analysed for real: their entries are copied under 50,000
names made of sound words, each copy's features moved a little. Prints the time per query (mean,
median, 99th percentile; the aim is under 20 ms) beside the engine's own answer to the same
request sent to it directly, and the share the program adds.

usage: bench/aisearch_search.py [path/to/tarnwick-corvel] [sounds] [queries]
"""
import json, os, random, struct, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.join(here, "..", "build")
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(build, "tarnwick-corvel")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
queries = int(sys.argv[3]) if len(sys.argv) > 3 else 200
engine = os.path.join(os.path.dirname(os.path.abspath(binary)), "standins", "cfhelper", "cfhelper")

WORDS = ["whoosh", "rain", "thunder", "door", "click", "bell", "ding", "hit", "boom", "wind", "water", "glass",
         "metal", "wood", "step", "crowd", "laugh", "swoosh", "riser", "drop", "glitch", "pop", "typing", "cash",
         "error", "notification", "camera", "shutter", "car", "engine", "bird", "dog", "cat", "fire", "sea", "punch"]
QUERIES = ["whoosh fast", "heavy rain", "door slam", "mouse click", "bell ding", "big boom", "strong wind",
           "glass break", "metal hit", "footsteps", "crowd laugh", "dog bark", "fire crackle", "car engine"]


def gen(filter_, path):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", filter_, "-ac", "1", "-ar", "22050",
                    path], check=True)


def grow_index(path, target):
    """The index file with its entries copied to `target` entries under new names."""
    with open(path, "rb") as f:
        b = f.read()
    head, n = b[:24], struct.unpack_from("<I", b, 24)[0]
    at, entries = 28, []
    for _ in range(n):
        (plen,) = struct.unpack_from("<I", b, at)
        start = at
        at += 4 + plen + 8 + 8 + 1 + 12 * 4
        (nf,) = struct.unpack_from("<I", b, at)
        at += 4 + 4 * nf
        entries.append((b[start + 4:start + 4 + plen], b[start + 4 + plen:at - 4 * nf - 4], list(struct.unpack_from("<%df" % nf, b, at - 4 * nf))))
    rng = random.Random(7)
    out = [head, struct.pack("<I", target)]
    for i in range(target):
        _, fixed, feats = entries[i % len(entries)]
        name = "/bench/sfx/%s_%s_%05d.wav" % (rng.choice(WORDS), rng.choice(WORDS), i)
        p = name.encode()
        moved = [v * (1 + rng.uniform(-0.05, 0.05)) for v in feats]
        out.append(struct.pack("<I", len(p)) + p + fixed + struct.pack("<I", len(moved)) + struct.pack("<%df" % len(moved), *moved))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stats(times):
    times = sorted(times)
    return sum(times) / len(times) * 1000, times[len(times) // 2] * 1000, times[int(len(times) * 0.99)] * 1000


class Lines:
    """One child spoken to in JSON lines; `ask` sends a request and waits for the reply of its id."""

    def __init__(self, argv, env, skip_first=False):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.out = open(self.p.stdout.fileno(), "rb", buffering=1 << 16, closefd=False)
        if skip_first:
            self.out.readline()
        self.n = 0

    def ask(self, obj, timeout_note=""):
        self.n += 1
        obj["id"] = self.n
        os.write(self.p.stdin.fileno(), (json.dumps(obj, ensure_ascii=False) + "\n").encode())
        while True:
            line = self.out.readline()
            if not line:
                sys.exit("the child ended " + timeout_note)
            if line.startswith(b'{"id"'):
                m = json.loads(line)
                if m.get("id") == self.n:
                    return m

    def close(self):
        self.p.stdin.close()
        self.p.wait(30)


with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "home")
    root = os.path.join(home, "data", "Tarnwick", "Corvel")
    subprocess.run(["bash", os.path.join(here, "..", "standins", "cfhelper", "install.sh"), root, engine], check=True,
                   stderr=subprocess.DEVNULL)
    sfx = os.path.join(tmp, "sfx")
    os.makedirs(sfx)
    for i, (name, f) in enumerate([
            ("rain", "anoisesrc=c=pink:seed=1:d=2:a=0.4"), ("thunder", "anoisesrc=c=brown:seed=2:d=3,lowpass=f=200"),
            ("whoosh", "anoisesrc=c=white:seed=3:d=0.8:a=0.5,highpass=f=800"), ("bell", "aevalsrc=sin(2*PI*1200*t)*exp(-3*t):d=1.5"),
            ("click", "aevalsrc=lt(mod(t\\,0.25)\\,0.004):d=1"), ("boom", "aevalsrc=sin(2*PI*60*t)*exp(-2*t):d=2"),
            ("ding", "aevalsrc=sin(2*PI*2000*t)*exp(-6*t):d=1"), ("wind", "anoisesrc=c=pink:seed=4:d=3,lowpass=f=600"),
            ("hit", "aevalsrc=(random(0)*2-1)*exp(-20*t):d=0.5"), ("riser", "aevalsrc=sin(2*PI*(200+800*t)*t):d=2"),
            ("glitch", "aevalsrc=sin(2*PI*440*t)*lt(mod(t\\,0.1)\\,0.05):d=1"), ("drop", "aevalsrc=sin(2*PI*(900-400*t)*t):d=1.5")]):
        gen(f, os.path.join(sfx, "%s_%d.wav" % (name, i)))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    for k in ("CFHELPER_SCENARIO", "TW_VENDOR_URL"):
        env.pop(k, None)

    prog = Lines([binary, "--stdio"], env)
    r = prog.ask({"cmd": "sfx_ai_index", "args": {"roots": [sfx]}})
    assert r.get("ok", {}).get("total") == 12, r
    prog.close()  # the engine ends with the program, its index written
    grow_index(os.path.join(root, "cache", "sfx", "sounds.idx"), count)

    def run(ask, pid=None):
        t0 = time.perf_counter()
        first = ask("whoosh")  # loads the index of `count` sounds
        load = time.perf_counter() - t0
        assert len(first) > 0, "no rows"
        cpu0 = cpu_seconds(pid) if pid else 0
        times = []
        for i in range(queries):
            t0 = time.perf_counter()
            rows = ask(QUERIES[i % len(QUERIES)])
            times.append(time.perf_counter() - t0)
            assert rows, "no rows for " + QUERIES[i % len(QUERIES)]
        cpu = (cpu_seconds(pid) - cpu0) / queries * 1000 if pid else 0
        return load, stats(times) + (cpu,)

    prog = Lines([binary, "--stdio"], env)
    p_load, (p_mean, p_med, p_99, _) = run(lambda q: prog.ask({"cmd": "sfx_ai_search", "args": {"text": q, "limit": 300, "fast": True}})["ok"]["items"])
    prog.close()

    eng_env = dict(env, TS_DATA=root, TS_ONNX=os.path.join(root, "models"))
    direct = Lines([os.path.join(root, "helper", "cfhelper", "cfhelper"), "serve"], eng_env, skip_first=True)
    e_load, (e_mean, e_med, e_99, e_cpu) = run(lambda q: direct.ask({"cmd": "search", "text": q, "limit": 300, "qx": None})["items"],
                                               direct.p.pid)
    direct.close()

    print("text search over %d sounds, %d queries of 300 rows each" % (count, queries))
    print("  through the program: mean %.2f ms, median %.2f ms, p99 %.2f ms (first search, loading the index: %.2f s)"
          % (p_mean, p_med, p_99, p_load))
    print("  the engine directly: mean %.2f ms, median %.2f ms, p99 %.2f ms, processor time %.2f ms a query (first search: %.2f s)"
          % (e_mean, e_med, e_99, e_cpu, e_load))
    print("  load average while it ran: %.1f on %d processors" % (os.getloadavg()[0], os.cpu_count()))
    print("  the program adds %.2f ms a query (ratio %.2f); aim: under 20 ms a query" % (p_mean - e_mean, p_mean / e_mean))

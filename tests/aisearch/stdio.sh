#!/usr/bin/env bash
# AI sound search through --stdio with our helper engine and the vendor's stand-in: an index run
# over fixture folders with its progress, loading the index, a text search expanded by the
# server and its repeat from the remembered expansion, similarity, naming, pause, resume and
# cancel of a run, a busy `resolve` that pauses a run and its calm that resumes it, and the
# cache's size and deletion.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
for tool in ffmpeg python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
engine="$(dirname "$bin")/standins/cfhelper/cfhelper"
[[ -x $engine ]] || { echo "needs the cfhelper build" >&2; exit 77; }
tmp="$(mktemp -d)"
cleanup() {
  [[ -s $tmp/busy.pid ]] && kill -9 "$(cat "$tmp/busy.pid")" 2>/dev/null || true
  [[ -n ${vendor_pid:-} ]] && kill "$vendor_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
root="$tmp/data/Tarnwick/Corvel"
bash "$repo/standins/cfhelper/install.sh" "$root" "$engine" 2>/dev/null

# Fixtures: sounds whose names say what they are, a rain whose near copy carries a name that says
# nothing, and a folder of many files for the long runs.
sfx="$tmp/Звуки"
more="$tmp/More"
mkdir -p "$sfx" "$more"
gen() { ffmpeg -v error -y -f lavfi -i "$1" -ac 1 -ar 22050 -c:a pcm_s16le "$2"; }
gen "anoisesrc=c=brown:seed=3:d=3:a=0.6,lowpass=f=180" "$sfx/thunder_rumble.wav"
gen "aevalsrc=sin(2*PI*520*t)*lt(mod(t\,0.5)\,0.12):d=2" "$sfx/dog_bark.wav"
gen "aevalsrc=lt(mod(t\,0.25)\,0.004):d=1" "$sfx/mouse_click.wav"
gen "anoisesrc=c=pink:seed=7:d=2:a=0.5,highpass=f=1500" "$sfx/rain_loop.wav"
gen "anoisesrc=c=pink:seed=7:d=2:a=0.4,highpass=f=1500" "$sfx/Audio_0034.wav"
gen "aevalsrc=sin(2*PI*1200*t)*exp(-4*t):d=1.5" "$sfx/bell_ding.wav"
gen "aevalsrc=sin(2*PI*(200+600*t)*t):d=1.2" "$sfx/82.wav"
for i in $(seq -w 1 40); do cp "$sfx/bell_ding.wav" "$more/tone_$i.wav"; done

# The vendor's stand-in, for the query expansion.
python3 "$repo/standins/vendor/server.py" --port-file "$tmp/port" --log "$tmp/vendor.log" \
  --scenario "$tmp/vendor.json" >/dev/null 2>&1 &
vendor_pid=$!
for _ in $(seq 1200); do [[ -s $tmp/port ]] && break; sleep 0.05; done
[[ -s $tmp/port ]] || { echo "FAIL: the vendor stand-in did not start" >&2; exit 1; }
export TW_VENDOR_URL="http://127.0.0.1:$(cat "$tmp/port")"
echo "test-machine-0001" >"$tmp/machine-id"
export TW_MACHINE_ID_FILE="$tmp/machine-id"
# The engine reads its scenario again before every request.
export CFHELPER_SCENARIO="@$tmp/engine.sc" TS_THREADS=1
: >"$tmp/engine.sc"
# The busy watch looks often, and counts one processor, so that one busy process is a busy editor.
export TW_AI_BUSY_INTERVAL_MS=150 TW_AI_BUSY_CPUS=1

# The busy editor: ffmpeg under the editor's name, encoding video on four threads, so that it
# stays above a third of a processor even on a loaded machine.
mkdir -p "$tmp/bin"
# The busy editor: xz compressing noise on sixteen threads, busy enough however busy the machine.
ln -s "$(command -v xz)" "$tmp/bin/resolve"

python3 - "$bin" "$tmp" "$sfx" "$more" <<'PY'
import hashlib, hmac, json, os, queue, signal, subprocess, sys, threading, time

binary, tmp, sfx, more = sys.argv[1:5]
failures = []

class Program:
    def __init__(self):
        self.p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(os.path.join(tmp, "stderr"), "wb"), bufsize=0)
        self.next_id = 0
        self.cv = threading.Condition()
        self.replies = {}
        self.events = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stdout:
            try:
                m = json.loads(line)
            except ValueError:
                continue
            with self.cv:
                if "id" in m:
                    self.replies[m["id"]] = m
                elif "event" in m:
                    self.events.append((time.monotonic(), m["event"], m.get("payload")))
                self.cv.notify_all()

    def send(self, cmd, **args):
        self.next_id += 1
        self.p.stdin.write((json.dumps({"id": self.next_id, "cmd": cmd, "args": args}, ensure_ascii=False) + "\n").encode())
        return self.next_id

    def wait(self, pred, timeout, what):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                r = pred()
                if r:
                    return r
                left = end - time.monotonic()
                if left <= 0:
                    print("last events:", self.events[-5:], file=sys.stderr)
                    sys.exit("FAIL: no %s within %s s" % (what, timeout))
                self.cv.wait(left)

    def reply(self, rid, timeout=60):
        return self.wait(lambda: self.replies.get(rid), timeout, "reply to %d" % rid)

    def call(self, cmd, **args):
        return self.reply(self.send(cmd, **args))

    def ok(self, cmd, **args):
        m = self.call(cmd, **args)
        if "ok" not in m:
            sys.exit("FAIL: %s %s answered %s" % (cmd, args, m))
        return m["ok"]

    def progress(self, since=0.0):
        with self.cv:
            return [e[2] for e in self.events if e[1] == "sfx-ai-progress" and e[0] >= since]

    def last_done(self, since=0.0):
        p = [x["done"] for x in self.progress(since) if x.get("total")]
        return p[-1] if p else None

    def close(self):
        self.p.stdin.close()
        self.p.wait(20)

def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)

def vendor_requests():
    try:
        with open(os.path.join(tmp, "vendor.log"), encoding="utf-8") as f:
            return [json.loads(l) for l in f if '"/api_corvel_sfxq.php"' in l]
    except FileNotFoundError:
        return []

def name(p):
    return os.path.basename(p)

prog = Program()

# ---- availability and the first index run ----
check(prog.ok("sfx_ai_available") is True, "the engine and its models count as available")
check(prog.ok("sfx_ai_cache_size") == 0, "no cache before the first run")
rid = prog.send("sfx_ai_index", roots=[sfx])
r = prog.reply(rid, 120)
check(r.get("ok", {}).get("done") == 7 and r["ok"]["total"] == 7 and "id" in r["ok"], "the run analyses the 7 sounds: %s" % r)
prog.wait(lambda: any(p.get("total") == 7 and p.get("done") == 7 for p in prog.progress()), 5, "final progress")
check(any(p.get("total") == 7 for p in prog.progress()), "progress lines reach the page as sfx-ai-progress")
loaded = prog.ok("sfx_ai_load", roots=[sfx])
check(loaded["roots"] == [[sfx, 7, 7]], "load counts the folder analysed: %s" % loaded["roots"])
check(sorted(name(i[0]) for i in loaded["items"]) == sorted(os.listdir(sfx)), "load lists every sound")
check(prog.ok("sfx_ai_cache_size") > 0, "the run leaves an index in the cache")

# ---- text search: the server's expansion, then the remembered one ----
first = prog.ok("sfx_ai_search", text="раскаты", limit=300, fast=True)
check(first["qx"] is False and first["qxd"] is None, "a fast search of a new key goes without expansion")
check(not vendor_requests(), "a fast search never asks the server")
full = prog.ok("sfx_ai_search", text="  Раскаты ", limit=300)
check(full["qx"] is True and full["qxd"] == {"en": ["thunder", "storm rumble"], "neg": [], "len": "long", "kind": "hit"},
      "the server's expansion goes with the search: %s" % full.get("qxd"))
check(full["items"] and name(full["items"][0][0]) == "thunder_rumble.wav", "the expansion finds the thunder: %s" % full["items"][:2])
sent = vendor_requests()
want_d = hmac.new(b"test-machine-0001", b"tarnwick-corvel", hashlib.sha256).hexdigest()[:32]
check(len(sent) == 1 and json.loads(sent[0]["body"]) == {"q": "раскаты", "d": want_d, "v": "1.0.27"},
      "the server is sent the key, the hashed machine id and the version: %s" % sent)
again = prog.ok("sfx_ai_search", text="раскаты", fast=True)
check(again["qx"] is True and again["qxd"] == full["qxd"] and name(again["items"][0][0]) == "thunder_rumble.wav",
      "a fast repeat uses the remembered expansion")
check(len(vendor_requests()) == 1, "the remembered expansion asks the server no more")
bark = prog.ok("sfx_ai_search", text="собака лает")
check(name(bark["items"][0][0]) == "dog_bark.wav", "dog_bark answers its words: %s" % bark["items"][:2])

# A server slower than 3 s: the search goes on without expansion.
with open(os.path.join(tmp, "vendor.json"), "w") as f:
    json.dump({"routes": {"/api_corvel_sfxq.php": {"delay_ms": 4000}}}, f)
t0 = time.monotonic()
slow = prog.ok("sfx_ai_search", text="щелчок мыши")
check(slow["qx"] is False and time.monotonic() - t0 < 3.9, "a slow server is given up after 3 s")
os.remove(os.path.join(tmp, "vendor.json"))
music = prog.ok("music_ai_search", text="rain")
check(music["items"] == [] and "qx" not in music, "the music search has no expansion and an empty music index")

# ---- similarity and naming ----
sim = prog.ok("sfx_ai_similar", path=os.path.join(sfx, "rain_loop.wav"))
check(sim["items"] and name(sim["items"][0][0]) == "Audio_0034.wav", "the near copy is the most alike: %s" % sim["items"][:2])
check(prog.ok("music_ai_similar", path=os.path.join(sfx, "rain_loop.wav"))["items"] == [], "no music is alike to a sound")
odd = os.path.join(sfx, "Audio_0034.wav")
names = prog.ok("sfx_ai_names", paths=[odd])["items"]
check(any(s[0] == "Rain loop" for s in names.get(odd, [])), "a name that says nothing gets its near copy's name: %s" % names)

# ---- pause, resume and cancel of a long run ----
with open(os.path.join(tmp, "engine.sc"), "w") as f:
    f.write("file_ms=60")
t_run = time.monotonic()
run = prog.send("sfx_ai_index", roots=[more])
prog.wait(lambda: (prog.last_done(t_run) or 0) >= 2, 20, "progress of the long run")
paused = prog.ok("sfx_ai_pause", paused=True)
check(paused["paused"] is True and paused["running"] is True, "the pause reaches a running run: %s" % paused)
# The files the engine's workers had begun (one each, six workers at most) still end, late on a
# busy machine; a run that went on would end a file every 60 ms on each worker.
held = prog.last_done(t_run)
time.sleep(3)
after = prog.last_done(t_run)
check(after <= held + 6 and after < 40, "a paused run analyses nothing more (%s, %s)" % (held, after))
held = after
check(run not in prog.replies, "a paused run has not ended")
prog.ok("sfx_ai_pause", paused=False)
prog.wait(lambda: (prog.last_done(t_run) or 0) > held, 10, "progress after resume")
cancel = prog.ok("sfx_ai_cancel")
check(cancel["cancelled"] is True, "cancel finds the run")
r = prog.reply(run, 20)
check(r.get("err") == "cancelled", "the cancelled run ends with the engine's word: %s" % r)

# ---- the editor busy, then calm ----
with open(os.path.join(tmp, "engine.sc"), "w") as f:
    f.write("file_ms=1000")  # still going when the busy editor is seen, however busy the machine
for f in os.listdir(more):
    os.utime(os.path.join(more, f), (time.time(), time.time() + 5))
editor = subprocess.Popen([os.path.join(tmp, "bin", "resolve"), "-T16", "-9", "-c"],
                          stdin=open("/dev/urandom", "rb"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
with open(os.path.join(tmp, "busy.pid"), "w") as f:
    f.write(str(editor.pid))
t_busy = time.monotonic()
run = prog.send("sfx_ai_index", roots=[more])
busy = lambda on: lambda: [e for e in prog.events if e[1] == "sfx-ai-busy" and e[0] >= t_busy and e[2] == {"busy": on}]
first_busy = prog.wait(busy(True), 60, "sfx-ai-busy {busy: true}")[0][0]
time.sleep(5)  # a run that went on would end ten files or more
# While the program takes the editor for busy (on a busy machine the editor may look calm now
# and then), only the files the engine's workers had begun end: six at most.
with prog.cv:
    marks = [(e[0], e[2]["busy"]) for e in prog.events if e[1] == "sfx-ai-busy" and e[0] >= first_busy]
    calm_at = next((t for t, on in marks if not on), float("inf"))
    dones = [e[2]["done"] for e in prog.events if e[1] == "sfx-ai-progress" and t_busy <= e[0] <= calm_at and e[2].get("total")]
    before = [e[2]["done"] for e in prog.events if e[1] == "sfx-ai-progress" and t_busy <= e[0] <= first_busy and e[2].get("total")]
held = before[-1] if before else 0
check(max(dones, default=0) <= held + 6 and max(dones, default=0) < 40,
      "the busy editor holds the run (%s, %s)" % (held, max(dones, default=0)))
held = prog.last_done(t_busy) or 0
editor.send_signal(signal.SIGSTOP)  # the editor calms down
last_busy = lambda: [e for e in prog.events if e[1] == "sfx-ai-busy"][-1][2]
prog.wait(lambda: last_busy() == {"busy": False}, 60, "sfx-ai-busy {busy: false}")
# (How many calm checks it takes is BusyWatch's to test: on a busy machine the editor may look
# calm before it is stopped, so the time from here says nothing.)
prog.wait(lambda: (prog.last_done(t_busy) or 0) > held, 30, "progress after the editor calmed")
editor.kill()
editor.wait()
prog.ok("sfx_ai_cancel")
check(prog.reply(run, 20).get("err") == "cancelled", "the busy run is cancelled")
with open(os.path.join(tmp, "data", "com.quorbel.tarnwickcorvel", "app.log"), encoding="utf-8") as f:
    log = f.read()
check("helper: DaVinci занят — разбор на паузе" in log and "helper: DaVinci освободился — разбор дальше" in log,
      "the busy pause and its end are logged")

# ---- the switch and the cache ----
check(prog.ok("get_ai_enabled") is False, "the switch is off by default")
check(prog.ok("set_ai_enabled", enabled=True) is None and prog.ok("get_ai_enabled") is True, "the switch is stored")
with open(os.path.join(tmp, "data", "com.quorbel.tarnwickcorvel", "config.json"), encoding="utf-8") as f:
    check(json.load(f)["ai_enabled"] is True, "config.json holds the switch")
check(prog.ok("sfx_ai_clear") is None, "the cache is deleted")
check(prog.ok("sfx_ai_cache_size") == 0, "nothing is left in the cache")
loaded = prog.ok("sfx_ai_load", roots=[sfx])
check(loaded["roots"] == [[sfx, 7, 0]], "a new engine starts from an empty index: %s" % loaded["roots"])
prog.close()
print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
sys.exit(1 if failures else 0)
PY

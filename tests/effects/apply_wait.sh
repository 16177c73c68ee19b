#!/usr/bin/env bash
# An apply that waits for the editor's result does not hold up other calls: a dev_build sent
# after it is answered first, and the apply's reply comes when result.txt arrives (or at the
# bound). Two applies in one go get strictly increasing IDs.
set -euo pipefail
exec python3 - "$1" <<'PY'
import json, os, queue, subprocess, sys, tempfile, threading, time

binary = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="tw-apply-")
app = f"{tmp}/data/com.quorbel.tarnwickcorvel"
bridge = f"{tmp}/Fusion/Scripts/Utility/Tarnwick"
os.makedirs(f"{app}/effects")
with open(f"{app}/effects_cache.json", "w") as f:
    json.dump([{"id": "glow", "name_ui": "Glow", "category": "style", "effect_type": "effects"},
               {"id": "big", "name_ui": "Big", "effect_type": "Titles"}], f)
with open(f"{app}/effects/glow.setting", "w") as f:
    f.write('{ Tools = ordered() { Glow1 = Glow { } }, ActiveTool = "Glow1" }\n')
with open(f"{app}/effects/big.setting", "w") as f:
    f.write('{ Tools = ordered() { Text1 = TextPlus { } }, ActiveTool = "Text1" }\n')

env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=f"{tmp}/data", XDG_CONFIG_HOME=f"{tmp}/config",
           XDG_CACHE_HOME=f"{tmp}/cache", TW_RESOLVE_FUSION_DIR=f"{tmp}/Fusion",
           TW_APPLY_WAIT_MS="2500")
p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env, text=True, encoding="utf-8")
replies = queue.Queue()
threading.Thread(target=lambda: [replies.put(json.loads(l)) for l in p.stdout if l.startswith('{"id"')],
                 daemon=True).start()

def fail(msg):
    p.kill()
    sys.exit(f"apply_wait: {msg}")

def send(i, cmd, args):
    p.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
    p.stdin.flush()

def reply(timeout=8):
    try:
        return replies.get(timeout=timeout)
    except queue.Empty:
        fail("no reply in time")

def command_id():
    with open(f"{bridge}/command.txt") as f:
        return next(l[3:].strip() for l in f if l.startswith("ID="))

apply = {"effectId": "glow", "category": "style", "effectType": "effects", "effectName": "Glow"}

# 1. The editor answers: dev_build first, then the apply with the editor's result.
send(1, "davinci_apply", apply)
send(2, "dev_build", {})
first = reply()
if first != {"id": 2, "ok": False}:
    fail(f"dev_build must be answered while the apply waits, got {first}")
if not replies.empty():
    fail("the apply was answered before its result came")
cid = command_id()
with open(f"{bridge}/result.txt", "w") as f:
    f.write(f"ID={cid}\nOK=true\nMSG=ok\nNODE=Glow1\n")
started = time.monotonic()
r = reply()
if r.get("id") != 1 or r.get("ok") != f"Команда отправлена (ID={cid})":
    fail(f"apply reply {r}")
if time.monotonic() - started > 1.5:
    fail("the apply's reply came at the bound, not with the result")

# 2. The editor refuses: the apply fails with its message.
send(3, "davinci_apply", apply)
send(4, "dev_build", {})
if reply() != {"id": 4, "ok": False}:
    fail("second dev_build")
cid2 = command_id()
if int(cid2) <= int(cid):
    fail(f"IDs must grow: {cid} then {cid2}")
with open(f"{bridge}/result.txt", "w") as f:
    f.write(f"ID={cid2}\r\nOK=false\r\nMSG=нет клипа под плейхедом\r\n")
r = reply()
if r != {"id": 3, "err": "нет клипа под плейхедом"}:
    fail(f"refused apply {r}")

# 3. Two applies at once, the editor silent: strictly increasing IDs, and both replies at the
#    bound with the sent texts.
send(5, "davinci_apply", {"effectId": "big", "category": "all", "effectType": "Titles"})
send(6, "davinci_apply", apply)
got = {m["id"]: m for m in (reply(), reply())}
ids = []
for i in (5, 6):
    text = got[i].get("ok", "")
    ids.append(int(text.split("ID=")[1].split(",")[0].rstrip(")")))
if not ids[0] < ids[1] or ids[0] <= int(cid2):
    fail(f"IDs not increasing: {cid2}, {ids}")
if not got[5]["ok"].startswith("Команда титра отправлена (ID="):
    fail(f"title reply {got[5]}")

p.stdin.close()
if p.wait(timeout=10) != 0:
    fail("exit code")
print("ok")
PY

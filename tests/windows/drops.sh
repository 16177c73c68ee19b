#!/usr/bin/env bash
# A drop emits "tw-drop"; a drag goes pending → confirmed (or cancelled) with "tw-drag-done".
# A call written after a shell event sees what the event did: no pause between them.
set -euo pipefail
exec python3 - "$1" "$(dirname "$0")" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
from drive import Program, check, require_host

p = Program(sys.argv[1])
require_host(p)
p.shell("window", window="main", event="drop", paths=["/a/1.wav", "/a/2.wav"])
ev = p.wait_event("tw-drop")
check(ev is not None and ev["window"] == "main" and ev["payload"] == {"kind": "drop", "paths": ["/a/1.wav", "/a/2.wav"]},
      f"tw-drop {ev}")

# Confirmed: the drag runs and reports the drop.
p.shell("drag", window="main", path="/a/1.wav")
p.ok("confirm_drag")
done = p.wait_event("tw-drag-done", timeout=30)
check(done is not None and done["window"] == "main" and done["payload"] == {"dropped": True}, f"drag done {done}")
check(p.desktop()["drags"][-1]["path"] == "/a/1.wav", "the desktop ran the drag")

# Cancelled: no drag, the crop is deleted, a late confirmation does nothing.
crop = f"{p.home}/crop.wav"
open(crop, "w").write("x")
p.shell("drag", window="main", path=crop, cleanup=crop)
p.ok("cancel_drag")
p.ok("confirm_drag")
p.wait_event("tw-drag-done", timeout=0.5, count=2)
check(len(p.events("tw-drag-done")) == 1, "cancelled drag sends nothing")
check(not os.path.exists(crop), "the crop of a cancelled drag is deleted")

# Refused by the target: dropped false.
p.shell("scenario", drag="refused")
p.shell("drag", window="main", path="/a/2.wav")
p.ok("confirm_drag")
done = p.wait_event("tw-drag-done", timeout=30, count=2)
check(done is not None and done["payload"] == {"dropped": False}, f"refused {done}")
p.close()
p.cleanup()
PY

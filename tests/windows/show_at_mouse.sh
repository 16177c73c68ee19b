#!/usr/bin/env bash
# show_at_mouse places and sizes "main" on the monitor under the cursor with the zoom and the
# remembered size; after --autostart the first show is swallowed.
set -euo pipefail
exec python3 - "$1" "$(dirname "$0")" <<'PY'
import sys
import time
sys.path.insert(0, sys.argv[2])
from drive import Program, check, require_host

two = {"monitors": [{"bounds": [0, 0, 1920, 1080], "work": [0, 0, 1920, 1040], "scale": 1},
                    {"bounds": [1920, 0, 1920, 1080], "work": [1920, 0, 1920, 1040], "scale": 1}],
       "cursor": [2880, 520]}

# Zoom 1.2 and a remembered 1500 × 900: the zoomed minimum 1603 × 995 wins.
p = Program(sys.argv[1], scenario=two, config={"ui_zoom": 1.2, "win_w": 1500, "win_h": 900})
require_host(p)
anim = p.events("show-anim")[0]
check(anim["window"] == "main", f"show-anim from main: {anim}")
check(abs(anim["payload"]["x"] - 1603 / 2 / 1.2) < 0.5 and abs(anim["payload"]["y"] - 995 / 2 / 1.2) < 0.5,
      f"animation point: {anim}")
# The window sits centred on the cursor: the cursor is half the window inside it.
pos = p.ok("cursor_in_window")
check(abs(pos[0] - 801.5) <= 0.5 and abs(pos[1] - 497.5) <= 0.5, f"cursor in window: {pos}")
check(p.ok("get_work_area") == [1920, 0, 1920, 1040], "work area of the second monitor")
p.ok("remember_window_size")
cfg = p.config()
check((cfg["win_w"], cfg["win_h"]) == (1603, 995), f"remembered size {cfg['win_w']} × {cfg['win_h']}")
check(p.desktop()["min_size"]["main"] == [1603, 995], "minimum size")
# Centred on request: the cursor no longer matters.
# The desktop takes a shell message on its own thread: the new cursor is waited for, with a bound.
was = p.ok("cursor_in_window")
p.shell("scenario", cursor=[1930, 5])
end = time.monotonic() + 10
while p.ok("cursor_in_window") == was and time.monotonic() < end:
    time.sleep(0.02)
p.ok("show_at_mouse", {"center": True})
pos = p.ok("cursor_in_window")
check(abs(pos[0] - (1930 - (1920 + (1920 - 1603) / 2))) <= 1, f"centred: {pos}")
p.close()
p.cleanup()

# --autostart: the page's first request is swallowed, the tray's click shows the window.
p = Program(sys.argv[1], scenario=two, args=["--autostart"])
check(p.ok("launched_by_autostart") is True, "launched by autostart")
p.ok("show_at_mouse", {"center": True})
check(p.no_event("show-anim", wait=1), "first show swallowed")
p.shell("tray", click="left")
check(p.wait_event("show-anim") is not None, "tray click shows main")
p.close()
p.cleanup()
PY

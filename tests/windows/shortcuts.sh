#!/usr/bin/env bash
# update_shortcut rolls back when the new shortcut is taken and sends "hotkey-failed"; the
# shortcut opens and hides "main".
set -euo pipefail
exec python3 - "$1" "$(dirname "$0")" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from drive import Program, check, require_host

p = Program(sys.argv[1], scenario={"taken": ["Ctrl+Alt+T"]})
require_host(p)
check(p.ok("hotkey_failures") == [], "start-up registered both")
r = p.call("update_shortcut", {"shortcutStr": "Ctrl+Alt+T"})
check(r.get("err") == "Ctrl+Alt+T занято другой программой — выберите другое", f"reply {r}")
ev = p.wait_event("hotkey-failed")
check(ev is not None and ev["payload"] == [[1, "Ctrl+Alt+T"]], f"hotkey-failed {ev}")
check(p.ok("get_current_shortcut") == "Alt+Q", "rolled back")
check(p.config()["shortcut"] == "Alt+Q", "stored text rolled back")
check(p.ok("hotkey_failures") == [], "the restored registration is the latest")
r = p.call("update_quick_shortcut", {"shortcutStr": "alt+q"})
check(r.get("err") == "это сочетание уже открывает всё окно Corvel", f"reply {r}")
check(p.call("update_shortcut", {"shortcutStr": "Ctrl+Alt+Y"}).get("ok", 1) is None, "free shortcut taken")
check(p.ok("get_current_shortcut") == "Ctrl+Alt+Y", "new shortcut stored")
check({"mods": 0x4003, "key": 0x59} in p.desktop()["hotkeys"], "new shortcut registered")
# Pressing it: main is in front after the first show, so it hides; then it opens again.
n = len(p.events("show-anim"))
p.shell("scenario", foreground=None)
p.shell("press", shortcut="Ctrl+Alt+Y")
check(p.wait_event("show-anim", count=n + 1) is not None, "the shortcut opens main")
p.close()
p.cleanup()
PY

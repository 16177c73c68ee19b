#!/usr/bin/env bash
# The tray's three items in both languages after set_tray_lang; "quit" ends with code 0.
set -euo pipefail
exec python3 - "$1" "$(dirname "$0")" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from drive import Program, check, require_host

def titles(p):
    return [i.get("title", "---") for i in p.desktop()["tray"]["items"]]

p = Program(sys.argv[1])
require_host(p)
ru = ["Открыть Tarnwick Corvel", "Настройки", "---", "Выйти"]
check(titles(p) == ru, f"built in Russian: {titles(p)}")
check(p.desktop()["tray"]["tooltip"] == "Tarnwick Corvel", "tooltip")
p.ok("set_tray_lang", {"lang": "en"})
check(titles(p) == ["Open Tarnwick Corvel", "Settings", "---", "Quit"], f"English: {titles(p)}")
p.ok("set_tray_lang", {"lang": "en-US"})
check(titles(p) == ru, f"anything but en is Russian: {titles(p)}")
p.shell("tray", item="settings")
check(p.wait_event("tray-settings") is not None, "settings sends tray-settings")
check(len(p.events("show-anim")) == 1, "main in front is left alone")
p.shell("second_instance", args=["--autostart"], cwd="/")
check(p.wait_event("show-anim", count=2) is not None, "a second start shows main")
p.shell("tray", item="quit")
code = p.p.wait(timeout=10)
check(code == 0, f"quit ends with 0, not {code}")
check(p.desktop()["tray"]["present"] is False, "tray icon removed")
check(any("Попытка повторного запуска! Разворачиваем окно." in l for l in p.stderr), "second-start line")
p.cleanup()
PY

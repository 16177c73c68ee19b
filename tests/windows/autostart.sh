#!/usr/bin/env bash
# set_autostart writes and removes the XDG autostart entry; get_autostart reads it back.
set -euo pipefail
exec python3 - "$1" "$(dirname "$0")" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
from drive import Program, check

p = Program(sys.argv[1])
entry = f"{p.home}/config/autostart/tarnwick-corvel.desktop"
check(p.ok("get_autostart") is False, "no entry at first")
check(p.ok("set_autostart", {"enabled": True}) is None, "set_autostart true replies null")
text = open(entry).read()
exe = os.path.realpath(sys.argv[1])
check(f'Exec="{exe}" --autostart\n' in text, f"Exec line: {text}")
check(p.ok("get_autostart") is True, "entry read back")
check(p.ok("set_autostart", {"enabled": False}) is None, "set_autostart false replies null")
check(not os.path.exists(entry), "entry removed")
check(p.ok("get_autostart") is False, "gone")
check(p.ok("set_autostart", {"enabled": False}) is None, "removing nothing is fine")
p.close()
p.cleanup()

# A program file replaced while it runs (a package upgrade) keeps its own path in the entry: the
# system names the running file "<path> (deleted)" then.
import shutil, tempfile
folder = tempfile.mkdtemp(prefix="tw-upgraded-")
copy = f"{folder}/tarnwick-corvel"
shutil.copy2(exe, copy)
p = Program(copy)
check(p.ok("get_autostart") is False, "the copy starts")
os.unlink(copy)
shutil.copy2(exe, copy)
check(p.ok("set_autostart", {"enabled": True}) is None, "set_autostart after the upgrade")
text = open(f"{p.home}/config/autostart/tarnwick-corvel.desktop").read()
check(f'Exec="{copy}" --autostart\n' in text, f"Exec line after the upgrade: {text}")
check(p.ok("get_autostart") is True, "the entry after the upgrade is read back")
p.close()
p.cleanup()
shutil.rmtree(folder)
PY

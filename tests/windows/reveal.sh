#!/usr/bin/env bash
# «Показать в папке» through --stdio: the file manager on a private session bus shows the file
# selected, else its folder is opened; see reveal_scenario.py.
set -euo pipefail
bin="$1"
command -v dbus-daemon >/dev/null || { echo "needs dbus-daemon" >&2; exit 77; }
fm="$(dirname "$bin")/standins/filemanager/filemanager"
[[ -x $fm ]] || { echo "needs the file manager stand-in's build" >&2; exit 77; }
exec python3 "$(dirname "$0")/reveal_scenario.py" "$bin" "$fm"

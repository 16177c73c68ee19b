#!/usr/bin/env bash
# The footage preparation worker's asks while several jobs run: see asks_scenario.py.
set -euo pipefail
for tool in ffmpeg python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
[[ -x "$(dirname "$1")/standins/cfhelper/cfhelper" ]] || { echo "needs the cfhelper build" >&2; exit 77; }
exec python3 "$(dirname "$0")/asks_scenario.py" "$1"

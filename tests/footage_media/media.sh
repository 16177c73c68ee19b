#!/usr/bin/env bash
# The footage media through --stdio with the helper engine's preview service: see media_scenario.py.
set -euo pipefail
for tool in ffmpeg ffprobe python3; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
[[ -x "$(dirname "$1")/standins/cfhelper/cfhelper" ]] || { echo "needs the cfhelper build" >&2; exit 77; }
exec python3 "$(dirname "$0")/media_scenario.py" "$1"

#!/usr/bin/env bash
# The footage library through --stdio: see library_scenario.py.
set -euo pipefail
command -v ffmpeg >/dev/null || exit 77
exec python3 "$(dirname "$0")/library_scenario.py" "$1"

#!/usr/bin/env bash
# The server library through --stdio with the vendor stand-in: see sync_scenario.py.
set -euo pipefail
command -v python3 >/dev/null || exit 77
exec python3 "$(dirname "$0")/sync_scenario.py" "$1"

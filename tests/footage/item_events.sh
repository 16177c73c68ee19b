#!/usr/bin/env bash
# The footage-items events of a scan through --stdio: see item_events_scenario.py.
set -euo pipefail
exec python3 "$(dirname "$0")/item_events_scenario.py" "$1"

#!/usr/bin/env bash
# The plugin store end to end through --stdio (tests/store/stdio_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/stdio_scenario.py" "$1"

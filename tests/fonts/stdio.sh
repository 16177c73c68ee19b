#!/usr/bin/env bash
# The fonts feature end to end through --stdio (tests/fonts/stdio_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/stdio_scenario.py" "$1"

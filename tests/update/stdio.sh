#!/usr/bin/env bash
# The update commands through --stdio against the vendor stand-in (stdio_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/stdio_scenario.py" "$1"

#!/usr/bin/env bash
# A quick call of one command while another command's calls hang (quick_call_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/quick_call_scenario.py" "$1"

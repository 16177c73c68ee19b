#!/usr/bin/env bash
# The account's copies, feedback and the vendor's messages through --stdio (sync_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/sync_scenario.py" "$1"

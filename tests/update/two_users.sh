#!/usr/bin/env bash
# The update folder against another local user (two_users_scenario.py); skipped unless run as root.
set -euo pipefail
exec python3 "$(dirname "$0")/two_users_scenario.py" "$1"

#!/usr/bin/env bash
# A site's cookie never reaches a command line (secrets_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/secrets_scenario.py" "$1"

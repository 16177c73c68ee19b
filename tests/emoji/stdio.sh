#!/usr/bin/env bash
# The emoji commands through --stdio with the vendor and helper engine stand-ins (scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/scenario.py" "$1"

#!/usr/bin/env bash
# The link downloader's queue through --stdio: downloads end to end with the mux engine.
set -euo pipefail
exec python3 "$(dirname "$0")/queue_scenario.py" "$1"

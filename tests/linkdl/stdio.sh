#!/usr/bin/env bash
# The link downloader through --stdio against the tools stand-in (stdio_scenario.py).
set -euo pipefail
exec python3 "$(dirname "$0")/stdio_scenario.py" "$1"

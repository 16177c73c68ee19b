#!/usr/bin/env bash
# Storyboards and the preview route of the link downloader through --stdio.
set -euo pipefail
exec python3 "$(dirname "$0")/preview_scenario.py" "$1"

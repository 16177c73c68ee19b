#!/usr/bin/env bash
# Damaged stored files of the sound library through --stdio: see damaged_files_scenario.py.
set -euo pipefail
exec python3 "$(dirname "$0")/damaged_files_scenario.py" "$1"

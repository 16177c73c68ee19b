#!/usr/bin/env bash
# Letter case in the sound library's keys through --stdio: see letter_case_scenario.py.
set -euo pipefail
exec python3 "$(dirname "$0")/letter_case_scenario.py" "$1"

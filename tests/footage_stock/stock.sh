#!/usr/bin/env bash
# Stock clips through --stdio against the vendor stand-in in its TLS mode: see stock_scenario.py.
set -euo pipefail
for tool in ffmpeg python3 openssl; do command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 77; }; done
[[ -x "$(dirname "$1")/standins/cfhelper/cfhelper" ]] || { echo "needs the cfhelper build" >&2; exit 77; }
exec python3 "$(dirname "$0")/stock_scenario.py" "$1"

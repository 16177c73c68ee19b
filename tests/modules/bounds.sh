#!/usr/bin/env bash
# A hostile vendor server through --stdio (bounds_scenario.py). The archive case needs a small
# disk: a tmpfs in a mount namespace of the test's own, where the system allows one.
set -euo pipefail
scenario="$(dirname "$0")/bounds_scenario.py"
if [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  exec unshare -m --propagation private python3 "$scenario" "$1" --small-disk
fi
exec python3 "$scenario" "$1"

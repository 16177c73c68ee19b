#!/usr/bin/env bash
# Runs the command it is given on a virtual X server of its own. The server is started with
# -displayfd (it writes its display number once it listens), so no readiness signal can be missed
# on a busy machine; it ends with the command.
#   bash on_display.sh <command> [arguments…]
set -euo pipefail
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >"$tmp/log" 2>&1 &
x=$!
trap 'kill "$x" 2>/dev/null || true; wait "$x" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 600); do
  [[ -s $tmp/display ]] && break
  kill -0 "$x" 2>/dev/null || break
  sleep 0.1
done
[[ -s $tmp/display ]] || { echo "the virtual X server did not start: $(cat "$tmp/log")" >&2; exit 1; }
display=$(head -n 1 "$tmp/display")
DISPLAY=:$display XAUTHORITY= "$@"

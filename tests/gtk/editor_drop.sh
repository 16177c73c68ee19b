#!/usr/bin/env bash
# A footage card dragged from the GTK window onto the editor stand-in's window, on a virtual X
# server (editor_drop.test.mjs).
#   bash editor_drop.sh <path-of-program>
set -euo pipefail
prog=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -e $(dirname "$prog")/tarnwick-corvel-gtk.so ]]; then
  echo "skipped: the program was built without the GTK host"
  exit 0
fi
for tool in Xvfb xdotool import node luajit ffmpeg; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/deps installs it)"; exit 0; }
done
cd "$here/../.."
TW_BINARY=$prog TW_SHOTS=${TW_SHOTS:-$(dirname "$prog")/page-shots} \
  exec bash "$here/on_display.sh" node --test --test-timeout=900000 "$here/editor_drop.test.mjs"

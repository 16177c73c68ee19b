#!/usr/bin/env bash
# A footage card dragged from the GTK window onto the editor stand-in's window, on a virtual X
# server (editor_drop.test.mjs).
#   bash editor_drop.sh <path-of-program>
exec bash "$(dirname "$0")/../support/gtk_page_test" "$1" "$(dirname "$0")/editor_drop.test.mjs" luajit ffmpeg

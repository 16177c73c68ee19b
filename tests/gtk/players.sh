#!/usr/bin/env bash
# The page's players in the GTK window on a virtual X server (players.test.mjs).
#   bash players.sh <path-of-program>
exec bash "$(dirname "$0")/../support/gtk_page_test" "$1" "$(dirname "$0")/players.test.mjs" ffmpeg

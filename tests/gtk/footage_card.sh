#!/usr/bin/env bash
# A footage card shows its picture again as soon as its viewer closes, in the GTK window on a
# virtual X server (footage_card.test.mjs).
#   bash footage_card.sh <path-of-program>
exec bash "$(dirname "$0")/../support/gtk_page_test" "$1" "$(dirname "$0")/footage_card.test.mjs" ffmpeg

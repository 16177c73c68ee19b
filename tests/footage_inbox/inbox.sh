#!/usr/bin/env bash
# The footage inbox through --stdio against the editor stand-in (running the real bridge script)
# whose timeline holds clips from two folders of one parent: see inbox_scenario.py.
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 77; }
source "$repo/tests/support/editor_home.sh"
editor_two_folder_timeline
"$repo/standins/editor/bin/resolve" &
editor_pid=$!
export TW_TEST_TMP=$tmp
python3 "$(dirname "$0")/inbox_scenario.py" "$bin" || fail "the inbox scenario"

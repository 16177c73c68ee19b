# Sourced by the --stdio scenarios that run against the editor stand-in (set `repo` first): a
# temporary home with the editor's folders and in them what the program installs there (the
# bridge script, and its start-up hook, which the editor runs as it starts), and one cleanup for
# the processes a scenario starts (editor_pid, vendor_pid, prog_pid). On a failure the scenario's
# out.log and stderr in $tmp are shown.
tmp=$(mktemp -d)
editor_pid= vendor_pid= prog_pid=
cleanup() {
  for p in $prog_pid $editor_pid $vendor_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -n 40 "$tmp/out.log" >&2 2>/dev/null || true
  tail -n 20 "$tmp/stderr" >&2 2>/dev/null || true
  exit 1
}
passed=0
ok() { passed=$((passed + 1)); }

export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config
export TW_RESOLVE_DIR=$repo/standins/editor TW_EDITOR_STATE=$tmp/state.json
unset TW_RESOLVE_FUSION_DIR TW_RESOLVE_PREFS_DIR TW_RESOLVE_WI_DIR
fusion=$HOME/.local/share/DaVinciResolve/Fusion
bdir=$fusion/Scripts/Utility/Tarnwick
media=$tmp/media
mkdir -p "$bdir" "$fusion/Tarnwick" "$fusion/Config" "$media"
# The carried files, where the program's start puts them (it leaves equal files as they are).
cp "$repo/src/bridge/scripts/bridge.lua" "$bdir/"
cp "$repo/src/bridge/scripts/autostart.lua" "$fusion/Tarnwick/"
cp "$repo/src/bridge/scripts/Tarnwick.fu" "$fusion/Config/"

# Starts and stops the editor stand-in (editor_pid). A heartbeat that a bridge of an earlier
# editor left is no live one, and the editor's record of calls starts afresh.
start_editor() {
  rm -f "$bdir/heartbeat.txt" "$TW_EDITOR_STATE.calls"
  "$repo/standins/editor/bin/resolve" &
  editor_pid=$!
}
stop_editor() {
  kill "$editor_pid" 2>/dev/null || true
  wait "$editor_pid" 2>/dev/null || true
  editor_pid=
}

# The vendor's server stand-in on a free port (arguments go to it); TW_VENDOR_URL names it.
start_vendor() {
  python3 "$repo/standins/vendor/server.py" --port-file "$tmp/vendor.port" "$@" >/dev/null 2>&1 &
  vendor_pid=$!
  for _ in $(seq 1200); do [[ -s $tmp/vendor.port ]] && break; sleep 0.05; done
  export TW_VENDOR_URL=http://127.0.0.1:$(cat "$tmp/vendor.port")
}

# One program for a whole scenario, commands in through fd 3, replies and events out in
# $tmp/out.log. $1: the folder it runs in (default: this one).
start_program() {
  mkfifo "$tmp/in"
  (cd "${1:-.}" && exec "$bin" --stdio) <"$tmp/in" >"$tmp/out.log" 2>"$tmp/stderr" &
  prog_pid=$!
  exec 3>"$tmp/in"
  n=0
}
# Sends a command; its reply line lands in $reply.
call() {  # $1: command, $2: args JSON, $3: seconds to wait (default 60)
  n=$((n + 1))
  printf '{"id":%d,"cmd":"%s","args":%s}\n' "$n" "$1" "${2:-{\}}" >&3
  for _ in $(seq $(( ${3:-60} * 10 ))); do
    reply=$(grep -m1 "^{\"id\":$n," "$tmp/out.log" || true)
    [[ -n $reply ]] && return 0
    sleep 0.1
  done
  fail "no reply to $1"
}
# A Python expression over `r` (the reply's "ok" or "err") that must be true.
reply_check() {  # $1: what, $2: expression
  python3 -c "import json, sys; d = json.loads(sys.argv[1]); r = d.get('ok', d.get('err')); sys.exit(0 if ($2) else 1)" \
    "$reply" || fail "$1: $2 (reply $reply)"
  ok
}

# A project "Shoot" whose timeline holds clips from two folders of one parent, $tmp/shoot/A and
# $tmp/shoot/B (the footage inbox takes the parent for the project's folder). The editor runs the
# start-up hook as it starts, so the bridge is alive without a kick.
editor_two_folder_timeline() {
  mkdir -p "$tmp/shoot/A" "$tmp/shoot/B"
  printf 'clip a' >"$tmp/shoot/A/a.mov"
  printf 'clip b' >"$tmp/shoot/B/b.mov"
  cat >"$TW_EDITOR_STATE" <<JSON
{"current_project":"Shoot",
 "projects":[{"name":"Shoot","settings":{"timelineFrameRate":"24"},"current_timeline":"tl-1",
  "timelines":[{"uid":"tl-1","name":"Cut","start":86400,"end":86640,"playhead":86400,
   "settings":{"timelineFrameRate":"24","timelineResolutionWidth":"1920","timelineResolutionHeight":"1080"},
   "tracks":{"video":[{"name":"Video 1","items":[{"id":"s1","name":"a.mov","start":86400,"duration":120,"mp":"ma"},
                                                 {"id":"s2","name":"b.mov","start":86520,"duration":120,"mp":"mb"}]}],
             "audio":[{"name":"Audio 1","items":[{"id":"s1a","start":86400,"duration":120,"mp":"ma","source_start":0},
                                                 {"id":"s2a","start":86520,"duration":120,"mp":"mb","source_start":0}]}]}}],
  "media_pool":{"root":{"name":"Master","folders":[],"clips":[
    {"id":"ma","name":"a.mov","props":{"File Path":"$tmp/shoot/A/a.mov","FPS":"24"}},
    {"id":"mb","name":"b.mov","props":{"File Path":"$tmp/shoot/B/b.mov","FPS":"24"}}]}}}]}
JSON
}

#!/usr/bin/env bash
# The page's command channel against a minimal C WebSocket echo server on loopback, measured in
# the same run by the same client: 20,000 sequential dev_build round trips, 1,000 calls in
# flight, dev_build while 20 asynchronous calls wait 10 s, and dev_build while 1,000
# connections without the token trickle their request heads.
#   bench/ipc_vs_echo.sh [build-dir]
set -euo pipefail
build=$(readlink -f "${1:-build}")
client=$build/bench/bench_ws_client
tmp=$(mktemp -d)
pid= echo_pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  [[ -n $echo_pid ]] && kill "$echo_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run" "$tmp/tmp" && chmod 700 "$tmp/run"
export HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache \
  XDG_RUNTIME_DIR=$tmp/run TMPDIR=$tmp/tmp DISPLAY=
ulimit -n 8192 2>/dev/null || true

mkfifo "$tmp/in"
"$build/tarnwick-corvel" --stdio <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
pid=$!
exec 3>"$tmp/in"
"$build/bench/bench_ws_echo" >"$tmp/echo" &
echo_pid=$!
for _ in $(seq 100); do
  grep -q '#token=' "$tmp/err" && grep -q '^PORT ' "$tmp/echo" && break
  sleep 0.05
done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/index\.html#token=[0-9a-f]*' "$tmp/err" | head -n 1)
port=${url#http://127.0.0.1:}; port=${port%%/*}
token=${url##*#token=}
eport=$(sed -n 's/^PORT //p' "$tmp/echo")
ours=(/ipc?window=main\&token="$token")
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" <<<"$2"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

seq_ours=$("$client" "$port" "${ours[0]}" seq 20000)
seq_echo=$("$client" "$eport" / seq 20000 --echo)
echo "sequential, 20,000 round trips:   ours $seq_ours"
echo "                                  echo $seq_echo"
echo "  median ratio ours/echo: $(ratio "$(field median_us "$seq_ours")" "$(field median_us "$seq_echo")")x"

fl_ours=$("$client" "$port" "${ours[0]}" flight 1000)
fl_echo=$("$client" "$eport" / flight 1000 --echo)
echo "1,000 in flight:                  ours $fl_ours"
echo "                                  echo $fl_echo"
echo "  total ratio ours/echo: $(ratio "$(field total_ms "$fl_ours")" "$(field total_ms "$fl_echo")")x"

app=$XDG_DATA_HOME/com.quorbel.tarnwickcorvel
mkdir -p "$app"
held=$("$client" "$port" "${ours[0]}" held 16 10 "$app/resolve_bridge.json")
echo "dev_build while 16 async calls wait (one command's share of the pool), 10 s: $held"
echo "  median ratio to the echo's round trip: $(ratio "$(python3 -c "print($(field median_ms "$held") * 1000)")" "$(field median_us "$seq_echo")")x"

tr=$("$client" "$port" "${ours[0]}" trickle 1000 5)
echo "dev_build while 1,000 connections trickle their heads, 5 s: $tr"

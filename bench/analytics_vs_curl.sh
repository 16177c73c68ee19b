#!/usr/bin/env bash
# Times the usage queue's flush of 500 events (five JSON posts of 100 to /api_analytics.php on
# one kept connection) against curl posting the same five bodies on one connection, both to the
# vendor stand-in on loopback, 20 flushes each (curl in one run of 100 posts, so its start is
# spread over them), best of 3; prints milliseconds per flush and the ratio (ours / curl's).
# Usage: bench/analytics_vs_curl.sh [build-dir]   (needs bench_analytics_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_analytics_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tw-analytics-bench.XXXXXX")
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
serve() {  # [--log file] → sets $url
  rm -f "$tmp/port"
  python3 standins/vendor/server.py --port-file "$tmp/port" "$@" >/dev/null &
  server=$!
  for _ in $(seq 200); do [[ -s $tmp/port ]] && break; sleep 0.025; done
  url="http://127.0.0.1:$(cat "$tmp/port")"
}
ours() {
  # The statistics lines go to standard output: the figures go to a file of their own.
  TW_BENCH_URL=$url "$bin" --benchmark_out="$tmp/out.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["real_time"])' "$tmp/out.json"
}

# The five bodies, as the flush sends them.
serve --log "$tmp/requests.log"
ours >/dev/null
python3 - "$tmp" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1] + "/requests.log") if '"/api_analytics.php"' in l]
for i, r in enumerate(rows[:5]):
    open(f"{sys.argv[1]}/body{i}.json", "w").write(r["body"])
PY
kill $server; wait $server 2>/dev/null || true

serve
args=()
for ((round = 0; round < 20; round++)); do
  for i in 0 1 2 3 4; do
    ((${#args[@]})) && args+=(--next)
    args+=(-s -o /dev/null -H 'Content-Type: application/json' --data-binary "@$tmp/body$i.json" "$url/api_analytics.php")
  done
done
best() { sort -g | head -1; }
curl_ms=$(for _ in 1 2 3; do
  t0=$(date +%s%N); curl "${args[@]}"; t1=$(date +%s%N)
  python3 -c "print(($t1 - $t0) / 1e6 / 20)"
done | best)
ours_ms=$(for _ in 1 2 3; do ours; done | best)
python3 - "$curl_ms" "$ours_ms" <<'PY'
import sys
curl, ours = float(sys.argv[1]), float(sys.argv[2])
print("500 events in five posts of 100 to the vendor stand-in, a flush each, best of 3 runs of 20")
print(f"curl, the same five bodies  {curl:7.2f} ms a flush")
print(f"the usage queue's flush     {ours:7.2f} ms a flush   ratio {ours / curl:.2f}")
PY

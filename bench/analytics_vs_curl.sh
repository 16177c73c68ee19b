#!/usr/bin/env bash
# Usage analytics to the vendor stand-in on loopback, next to curl posting the same bodies on one
# connection in one run, best of 5 runs interleaved with ours:
#  - twenty flushes as the queue starts them itself once 20 events wait (one post of 20 each),
#    against curl posting those twenty bodies;
#  - the ping loop's flush of 500 events (five posts of 100 on the loop's client), 20 flushes,
#    against curl posting the five bodies 20 times.
# Prints milliseconds and the ratios (ours / curl's).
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
ours() {  # → "threshold_ms flush_ms"
  # The statistics lines go to standard output: the figures go to a file of their own.
  TW_BENCH_URL=$url "$bin" --benchmark_out="$tmp/out.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 - "$tmp/out.json" <<'PY'
import json, sys
t = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(t["BM_threshold_20x20"], t["BM_flush_500"])
PY
}

# The bodies, as the queue sends them: twenty of 20 events, five of 100.
serve --log "$tmp/requests.log"
ours >/dev/null
python3 - "$tmp" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1] + "/requests.log") if '"/api_analytics.php"' in l]
by = {20: [], 100: []}
for r in rows:
    n = len(json.loads(r["body"])["events"])
    if n in by:
        by[n].append(r["body"])
for i, b in enumerate(by[20][:20]):
    open(f"{sys.argv[1]}/small{i}.json", "w").write(b)
for i, b in enumerate(by[100][:5]):
    open(f"{sys.argv[1]}/body{i}.json", "w").write(b)
PY
kill $server; wait $server 2>/dev/null || true

serve
small=() big=()
for ((i = 0; i < 20; i++)); do
  ((${#small[@]})) && small+=(--next)
  small+=(-s -o /dev/null -H 'Content-Type: application/json' --data-binary "@$tmp/small$i.json" "$url/api_analytics.php")
done
for ((round = 0; round < 20; round++)); do
  for i in 0 1 2 3 4; do
    ((${#big[@]})) && big+=(--next)
    big+=(-s -o /dev/null -H 'Content-Type: application/json' --data-binary "@$tmp/body$i.json" "$url/api_analytics.php")
  done
done
best() { grep . | sort -g | head -1; }
curl_ms() {  # rounds args… → milliseconds a round
  local rounds=$1
  shift
  t0=$(date +%s%N); curl "$@"; t1=$(date +%s%N)
  python3 -c "print(($t1 - $t0) / 1e6 / $rounds)"
}
# Interleaved, so that both sides meet the same load.
small_runs= big_runs= runs=
for _ in 1 2 3 4 5; do
  small_runs+="$(curl_ms 1 "${small[@]}")"$'\n'
  big_runs+="$(curl_ms 20 "${big[@]}")"$'\n'
  runs+="$(ours)"$'\n'
done
small_ms=$(best <<<"$small_runs")
big_ms=$(best <<<"$big_runs")
ours_small=$(awk 'NF {print $1}' <<<"$runs" | best)
ours_big=$(awk 'NF {print $2}' <<<"$runs" | best)
python3 - "$small_ms" "$ours_small" "$big_ms" "$ours_big" <<'PY'
import sys
cs, os_, cb, ob = map(float, sys.argv[1:])
print("usage analytics to the vendor stand-in, best of 5 interleaved runs")
print(f"twenty flushes of 20 events: curl, the twenty bodies {cs:7.2f} ms, the queue {os_:7.2f} ms   ratio {os_ / cs:.2f}")
print(f"a flush of 500 in five posts: curl, the five bodies  {cb:7.2f} ms, the queue {ob:7.2f} ms   ratio {ob / cb:.2f}")
PY

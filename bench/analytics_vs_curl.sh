#!/usr/bin/env bash
# Usage analytics to the vendor stand-in on loopback, next to libcurl posting the same bodies on
# one handle (one connection) from the same running process, and to the curl program posting them
# in one run, best of 5 runs:
#  - twenty flushes as the queue starts them itself once 20 events wait (one post of 20 each),
#    against libcurl posting those twenty bodies;
#  - the ping loop's flush of 500 events (five posts of 100 on the loop's client), against libcurl
#    posting the five bodies.
# Prints milliseconds and the ratios (ours / the peer's).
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
run() {  # → "threshold_ms flush_ms curl20_ms curl5_ms"
  # The statistics lines go to standard output: the figures go to a file of their own.
  TW_BENCH_URL=$url TW_BENCH_BODIES=$tmp "$bin" --benchmark_out="$tmp/out.json" --benchmark_out_format=json \
    >/dev/null 2>&1 || true
  python3 - "$tmp/out.json" <<'PY'
import json, sys
t = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
     if not b.get("error_occurred")}
print(t["BM_threshold_20x20"], t["BM_flush_500"], t.get("BM_curl_20", "nan"), t.get("BM_curl_5", "nan"))
PY
}

# The bodies, as the queue sends them: twenty of 20 events, five of 100.
serve --log "$tmp/requests.log"
run >/dev/null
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
runs=
for _ in 1 2 3 4 5; do runs+="$(run)"$'\n'; done
# The curl program posting the same bodies in one run (one connection, --next between posts),
# best of 5 runs of 10.
cli=$(python3 - "$tmp" "$url/api_analytics.php" <<'PY'
import subprocess, sys, time
tmp, url = sys.argv[1], sys.argv[2]
def batch(prefix, n):
    args = ["curl", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json"]
    for i in range(n):
        if i:
            args += ["--next", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json"]
        args += ["--data-binary", f"@{tmp}/{prefix}{i}.json", url]
    return args
def best(args):
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(10):
            subprocess.run(args, check=True)
        times.append((time.perf_counter() - t0) / 10 * 1000)
    return min(times)
print(best(batch("small", 20)), best(batch("body", 5)))
PY
)
python3 - "$runs" "$cli" <<'PY'
import sys
rows = [list(map(float, l.split())) for l in sys.argv[1].splitlines() if l.strip()]
os_, ob, cs, cb = (min(r[i] for r in rows) for i in range(4))
xs, xb = map(float, sys.argv[2].split())
print("usage analytics to the vendor stand-in, best of 5 runs")
print(f"twenty flushes of 20 events: the queue {os_:7.2f} ms; libcurl in the same process {cs:7.2f} ms, ratio {os_ / cs:.2f};"
      f" the curl program in one run {xs:7.2f} ms, ratio {os_ / xs:.2f}")
print(f"a flush of 500 in five posts: the queue {ob:7.2f} ms; libcurl in the same process {cb:7.2f} ms, ratio {ob / cb:.2f};"
      f" the curl program in one run {xb:7.2f} ms, ratio {ob / xb:.2f}")
PY

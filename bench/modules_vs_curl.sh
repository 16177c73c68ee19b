#!/usr/bin/env bash
# Times the install worker downloading a 200 MiB module file from the vendor stand-in on
# loopback (part file, SHA-256 computed on the way, the move into place) against `curl -o` of
# the same file, and prints both throughputs and the ratio (ours / curl's time; 1.0 is curl's
# pace). Usage: bench/modules_vs_curl.sh [build-dir] [MiB]   (needs bench_modules_download_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-200}
bin=$build/bench/bench_modules_download_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tw-modules-bench.XXXXXX")
trap 'kill "$server" 2>/dev/null || true; rm -rf "$tmp"' EXIT
python3 standins/vendor/make_modules.py "$tmp/out" --cfhelper "$build/standins/cfhelper/cfhelper" --big-mb "$mib"
python3 standins/vendor/server.py --port-file "$tmp/port" --modules "$tmp/out/modules" >/dev/null &
server=$!
for _ in $(seq 200); do [[ -s $tmp/port ]] && break; sleep 0.025; done
url="http://127.0.0.1:$(cat "$tmp/port")/corvel/modules/models/beat_big.bin"
read -r size sha < <(python3 -c 'import json,sys
r=[r for r in json.load(open(sys.argv[1])) if r["path"]=="models/beat_big.bin"][0]
print(r["size"], r["sha256"])' "$tmp/out/rows.json")

runs=5
best() { sort -n | head -1; }
curl_ms=$(for ((i = 0; i < runs; i++)); do
  rm -f "$tmp/curl.bin"
  t0=$(date +%s%N); curl -s -o "$tmp/curl.bin" "$url"; t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
done | best)
ours_ms=$(for ((i = 0; i < runs; i++)); do
  TW_BENCH_URL=$url TW_BENCH_SIZE=$size TW_BENCH_SHA256=$sha TMPDIR=$tmp "$bin" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(round(json.load(sys.stdin)["benchmarks"][0]["real_time"]))'
done | best)
python3 - "$size" "$curl_ms" "$ours_ms" <<'PY'
import sys
size, curl, ours = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
mbs = lambda ms: size / 1048576 / (ms / 1000)
print(f"{size / 1048576:.0f} MiB over loopback, best of 5")
print(f"curl -o                    {curl:6d} ms   {mbs(curl):7.0f} MiB/s")
print(f"install worker (+SHA-256)  {ours:6d} ms   {mbs(ours):7.0f} MiB/s   ratio {ours / curl:.2f}")
PY

#!/usr/bin/env bash
# Times loading the 5,000-folder configuration (read, parse, record) against python3's json.load
# of the same file, and a getter's look at a setting with the configuration in memory. Each side
# is the best of five runs.
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TW_BENCH_CONFIG_COPY=$tmp/config.json "$build/bench/bench_config_bench" \
  --benchmark_filter='BM_ReadParseConfig|BM_GetterWarm' --benchmark_repetitions=5 \
  --benchmark_format=json >"$tmp/out.json"
theirs=$(python3 - "$tmp/config.json" <<'PY'
import json, sys, timeit
path = sys.argv[1]
def load():
    with open(path, encoding="utf-8") as f:
        return json.load(f)
n = 100
load()
# The best of five runs on both sides: the machine may be busy with other work.
print(min(timeit.repeat(load, number=n, repeat=5)) / n * 1e6)
PY
)
python3 - "$tmp/out.json" "$theirs" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs[b["run_name"]] = min(runs.get(b["run_name"], float("inf")), b["real_time"])
ours, theirs = runs["BM_ReadParseConfig/5000"], float(sys.argv[2])
print(f"config load (read, parse, record), 5,000 folders: ours {ours:.1f} us, "
      f"python3 json.load {theirs:.1f} us, ratio python/ours {theirs / ours:.2f}x")
for n in (5000, 50000):
    print(f"getter with the configuration in memory, {n:,} folders: {runs[f'BM_GetterWarm/{n}']:.2f} us")
PY

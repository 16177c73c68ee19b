#!/usr/bin/env bash
# Times loading the 5,000-folder configuration against python3's json module on the same file.
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TW_BENCH_CONFIG_COPY=$tmp/config.json "$build/bench/bench_config_bench" \
  --benchmark_filter=BM_ParseConfigText --benchmark_format=json >"$tmp/out.json"
ours=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["benchmarks"][0]["real_time"])' "$tmp/out.json")
theirs=$(python3 - "$tmp/config.json" <<'PY'
import json, sys, timeit
text = open(sys.argv[1], encoding="utf-8").read()
n = 200
print(timeit.timeit(lambda: json.loads(text), number=n) / n * 1e6)
PY
)
python3 -c "import sys; o,t=float(sys.argv[1]),float(sys.argv[2]); print(f'config parse: ours {o:.1f} us, python3 json {t:.1f} us, ratio python/ours {t/o:.2f}x')" "$ours" "$theirs"

#!/usr/bin/env bash
# The sound list (get_sfx_files) of 20,000 local files, with and without 20,000 server rows,
# next to two floors measured in the same run over the same home: python3's json.load of the
# list's durations cache (sfx_durs.json, 20,000 entries) and `find` listing the same tree. The
# list kept between calls (warm, and after one file was added) and the list made anew; medians
# of five repetitions each, with the ratios (ours / peer; below 1 is faster).
# Usage: bench/sound_list_vs_peers.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_library_sync_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_filter='kept|get_sfx_files_warm' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
home=$(python3 -c 'import tempfile, os; print(os.path.join(tempfile.gettempdir(), "tw-library-sync-bench"))')
exec python3 - "$out" "$home" <<'PY'
import json, os, statistics, subprocess, sys, time

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        runs[b["run_name"]] = b["real_time"]
home = sys.argv[2]
durs = os.path.join(home, "share", "com.quorbel.tarnwickcorvel", "sfx_durs.json")
tree = os.path.join(home, "Sounds")


def best_of(f, n=5):
    f()  # warms the cache
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        f()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def load():
    with open(durs, encoding="utf-8") as f:
        return json.load(f)


def find():
    subprocess.run(["find", tree, "-type", "f"], stdout=subprocess.DEVNULL, check=True)


json_ms = best_of(load)
find_ms = best_of(find)
print(f"python3 json.load of the durations cache ({len(load())} entries): {json_ms:6.2f} ms")
print(f"find over the tree:                                   {find_ms:6.2f} ms")
rows = [
    ("kept, warm, local files only", "BM_kept_warm/0"),
    ("kept, warm, with the server rows", "BM_kept_warm/1"),
    ("kept, one file added, local files only", "BM_kept_one_added/0"),
    ("kept, one file added, with the server rows", "BM_kept_one_added/1"),
    ("made anew, local files only", "BM_get_sfx_files_warm/0/0"),
    ("made anew, with the server rows", "BM_get_sfx_files_warm/0/1"),
]
for what, name in rows:
    ms = runs[name]
    print(f"{what:44} {ms:8.3f} ms   ratio to json.load {ms / json_ms:6.3f}, to find {ms / find_ms:6.3f}")
PY

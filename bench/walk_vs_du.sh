#!/usr/bin/env bash
# Times the recursive size walk against `du -sb` and the media walk (20 extensions in any case)
# against `find -name '*.mp4'` and against `find` asked for the same 20 extensions, on the same
# tree of 100,000 files, and prints the ratios (ours / theirs; below 1 is faster).
# Usage: bench/walk_vs_du.sh [build-dir]   (needs bench_walk_bench built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_walk_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/tw-walk-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
echo "making 100,000 files in $tree"
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
exts = ["mp4", "txt", "mov", "json", "png", "wav", "jpg", "md"]
n = 0
for a in range(20):
    for b in range(50):
        d = os.path.join(root, f"a{a}", f"b{b}")
        os.makedirs(d)
        for c in range(100):
            with open(os.path.join(d, f"f{c}.{exts[c % len(exts)]}"), "wb") as f:
                f.write(b"x" * (c % 7))
            n += 1
print(n, "files")
PY

runs=5
# Mean wall time in milliseconds of a command over $runs runs, after one warm-up run.
time_ms() {
  "$@" >/dev/null
  local t0 t1
  t0=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / runs / 1000 ))
}

du_us=$(time_ms du -sb "$tree")
find_mp4_us=$(time_ms find "$tree" -name '*.mp4')
find_us=$(time_ms find "$tree" -type f \( -iname '*.mov' -o -iname '*.mp4' -o -iname '*.m4v' \
  -o -iname '*.mkv' -o -iname '*.avi' -o -iname '*.mxf' -o -iname '*.mts' -o -iname '*.mpg' \
  -o -iname '*.3gp' -o -iname '*.png' -o -iname '*.jpg' -o -iname '*.gif' -o -iname '*.tif' \
  -o -iname '*.bmp' -o -iname '*.webm' -o -iname '*.m2ts' -o -iname '*.mpeg' -o -iname '*.jpeg' \
  -o -iname '*.webp' -o -iname '*.tiff' \))

json=$(TW_BENCH_TREE="$tree" "$bin" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null)

python3 - "$du_us" "$find_mp4_us" "$find_us" <<PY
import json, sys
du, find_mp4, find = (int(a) / 1000 for a in sys.argv[1:4])
data = json.loads('''$json''')
mean = {b["run_name"]: b["real_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "mean"}
ours_size = mean["BM_walk_dir_recursive"]
ours_media = mean["BM_media_walk"]
print(f"size walk  {ours_size:8.1f} ms   du -sb                 {du:8.1f} ms   ratio {ours_size / du:.2f}")
print(f"media walk {ours_media:8.1f} ms   find -name '*.mp4'      {find_mp4:8.1f} ms   ratio {ours_media / find_mp4:.2f}")
print(f"media walk {ours_media:8.1f} ms   find, 20 extensions    {find:8.1f} ms   ratio {ours_media / find:.2f}")
PY

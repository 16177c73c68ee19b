#!/usr/bin/env bash
# The footage scan, full rescan and rescan pass of 100,000 clips in 3,000 folders (bench_footage_scan) next to
# `find` listing the same tree's media files, with the ratio (ours / find; below 1 is faster).
# Usage: bench/footage_vs_find.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_footage_scan
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
tree=$(mktemp -d "${TMPDIR:-/tmp}/tw-footage-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
out=$("$bin" "$tree")
echo "$out"
best=999
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  find "$tree/lib" -type f -name '*.mp4' >/dev/null
  t=$(echo "$(date +%s.%N) - $t0" | bc -l)
  best=$(echo "if ($t < $best) $t else $best" | bc -l)
done
scan=$(echo "$out" | sed -n 's/^scan: .* in \([0-9.]*\) s.*/\1/p')
full=$(echo "$out" | sed -n 's/^full rescan: .* in \([0-9.]*\) s.*/\1/p')
rescan=$(echo "$out" | sed -n 's/^rescan, 1 % changed: \([0-9.]*\) s.*/\1/p')
printf 'find:             %.3f s, %.0f files/s\n' "$best" "$(echo "100000 / $best" | bc -l)"
printf 'ratio scan/find:  %.2f\nratio full rescan/find: %.2f\nratio rescan (1 %% changed)/find: %.2f\n' \
  "$(echo "$scan / $best" | bc -l)" "$(echo "$full / $best" | bc -l)" "$(echo "$rescan / $best" | bc -l)"

#!/usr/bin/env bash
# The footage inbox's list over 40,000 fresh files in 600 folders with 5,000 hidden ids
# (bench_inbox_list) next to `find -newermt` listing the same folders' files of the last 14 days,
# with the ratio (ours / find; below 1 is faster).
# Usage: bench/inbox_vs_find.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_inbox_list
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
tree=$(mktemp -d "${TMPDIR:-/tmp}/tw-inbox-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
out=$("$bin" "$tree")
echo "$out"
since=$(date -d '14 days ago' '+%Y-%m-%d %H:%M:%S')
best=999
for _ in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  n=$(find "$tree/Downloads" "$tree/Pictures/Screenshots" -maxdepth 3 -type f -newermt "$since" | wc -l)
  t=$(echo "$(date +%s.%N) - $t0" | bc -l)
  best=$(echo "if ($t < $best) $t else $best" | bc -l)
done
first=$(echo "$out" | sed -n 's/^first build: .* in \([0-9.]*\) s.*/\1/p')
again=$(echo "$out" | sed -n 's/^rebuild: .* in \([0-9.]*\) s.*/\1/p')
printf 'find -newermt:  %d files in %.3f s\n' "$n" "$best"
printf 'ratio first build/find: %.2f\nratio rebuild/find:     %.2f\n' "$(echo "$first / $best" | bc -l)" "$(echo "$again / $best" | bc -l)"

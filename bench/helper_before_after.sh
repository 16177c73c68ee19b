#!/usr/bin/env bash
# Times the helper engine round trip (bench_helper_bench: 10,000 requests one at a time, then
# 10,000 from 8 threads at once) with this tree's engine client and with the client of an
# earlier commit, run in turns so that both see the same load, and prints the median time per
# request of each, their ratio (this tree / earlier; below 1 is faster) and the range of the
# ratios of the single rounds (a loaded machine moves both a lot).
#
# The earlier commit's tree is exported (git archive, no worktree) into
# build/bench-before/<commit>/ and only its benchmark is built there; it stays for the next run.
# By default it is the commit before the JSON-lines engine client came in.
#
# Usage: bench/helper_before_after.sh [commit] [rounds]   (rounds: 10)
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
if [[ -n ${1:-} ]]; then
  base=$(git rev-parse --verify "$1^{commit}")
else
  first=$(git log --diff-filter=A --format=%H -- src/core/line_engine.h | tail -1)
  [[ -n $first ]] || { echo "no commit adds src/core/line_engine.h: name the earlier commit" >&2; exit 1; }
  base=$(git rev-parse "$first^")
fi
rounds=${2:-10}
short=$(git rev-parse --short "$base")

build=${TW_BUILD_DIR:-build}
echo "this tree: building bench_helper_bench in $build" >&2
cmake --build "$build" --target bench_helper_bench >/dev/null
new_bin=$here/$build/bench/bench_helper_bench

old_root=$here/$build/bench-before/$short
if [[ ! -f $old_root/src/.exported ]]; then
  rm -rf "$old_root/src"
  mkdir -p "$old_root/src"
  git archive "$base" | tar -x -C "$old_root/src"
  touch "$old_root/src/.exported"
fi
if [[ ! -f $old_root/build/build.ninja ]]; then
  cmake -S "$old_root/src" -B "$old_root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
echo "commit $short: building bench_helper_bench in $old_root/build" >&2
cmake --build "$old_root/build" --target bench_helper_bench --parallel "$(nproc)" >/dev/null
old_bin=$old_root/build/bench/bench_helper_bench

# Each run lays the engine out in a temporary folder of its own; they all go at the end.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tw-helper-before-after.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
run() {  # <binary> <output json>
  mkdir -p "$scratch/tmp"
  env -u CFHELPER_SCENARIO TMPDIR="$scratch/tmp" "$1" --benchmark_format=json --benchmark_out="$2" \
    --benchmark_out_format=json >/dev/null 2>&1
  rm -rf "$scratch/tmp"
}
for ((r = 0; r < rounds; r++)); do
  # The order alternates, so neither client always runs first.
  if ((r % 2 == 0)); then
    run "$old_bin" "$scratch/old.$r.json"; run "$new_bin" "$scratch/new.$r.json"
  else
    run "$new_bin" "$scratch/new.$r.json"; run "$old_bin" "$scratch/old.$r.json"
  fi
  echo "round $((r + 1))/$rounds done" >&2
done

python3 - "$scratch" "$rounds" "$short" <<'PY'
import json, statistics, sys
scratch, rounds, short = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def times(kind, key):
    out = {}
    for r in range(rounds):
        for b in json.load(open(f"{scratch}/{kind}.{r}.json"))["benchmarks"]:
            name = "8 at once" if "threads:8" in b["name"] else "one at a time"
            out.setdefault(name, []).append(b[key])
    return out
for key, what in (("real_time", "wall time"), ("cpu_time", "CPU time of the calling threads")):
    old, new = times("old", key), times("new", key)
    print(f"helper engine round trip, {what}, median of {rounds} runs of 10,000 requests (us per request)")
    for name in ("one at a time", "8 at once"):
        o, n = statistics.median(old[name]), statistics.median(new[name])
        pairs = sorted(b / a for a, b in zip(old[name], new[name]))
        print(f"  {name:14}  this tree {n:7.1f}   commit {short} {o:7.1f}   ratio {n / o:.2f}"
              f"   (rounds {pairs[0]:.2f} … {pairs[-1]:.2f})")
PY

#!/usr/bin/env bash
# Times the program's check of a verified 200 MiB installer in the update folder (what a second
# upd_prefetch does before it answers) against `minisign -Vm` of the same file and signature, and
# prints both and the ratio (ours / minisign's time; at most 1.0 is the aim). The check of the
# same bytes in memory (after a download) is printed beside them.
# Usage: bench/update_vs_minisign.sh [build-dir] [MiB]   (needs bench_update_verify_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-200}
bin=$build/bench/bench_update_verify_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tw-update-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
python3 standins/vendor/make_update.py "$tmp/out" --version 9.9.9 --pad-mb "$mib" >/dev/null
file=$tmp/out/corvel-setup-9.9.9
key=$(cat "$tmp/out/pubkey.b64")
sig=$(base64 -w0 "$file.minisig")
size=$(stat -c %s "$file")

runs=5
best() { sort -n | head -1; }
# Each side reads the file once before it is timed, so both find it in the page cache.
cat "$file" >/dev/null
minisign_ms=$(for ((i = 0; i < runs; i++)); do
  t0=$(date +%s%N); minisign -Vm "$file" -x "$file.minisig" -p "$tmp/out/keys/update.pub" -q; t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
done | best)
times() {
  TW_BENCH_FILE=$file TW_BENCH_SIGNATURE=$sig TW_BENCH_KEY=$key "$bin" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(" ".join(str(round(b["real_time"])) for b in json.load(sys.stdin)["benchmarks"]))'
}
ours=$(for ((i = 0; i < runs; i++)); do times; done)
file_ms=$(awk '{print $1}' <<<"$ours" | best)
bytes_ms=$(awk '{print $2}' <<<"$ours" | best)
python3 - "$size" "$minisign_ms" "$file_ms" "$bytes_ms" <<'PY'
import sys
size, peer, ours, mem = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mbs = lambda ms: size / 1048576 / (max(ms, 1) / 1000)
print(f"{size / 1048576:.0f} MiB installer, pre-hashed minisign signature, best of 5")
print(f"minisign -Vm                      {peer:6d} ms   {mbs(peer):7.0f} MiB/s")
print(f"upd_prefetch's check of the file  {ours:6d} ms   {mbs(ours):7.0f} MiB/s   ratio {ours / max(peer, 1):.2f}")
print(f"the same bytes in memory          {mem:6d} ms   {mbs(mem):7.0f} MiB/s   ratio {mem / max(peer, 1):.2f}")
PY

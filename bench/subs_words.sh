#!/usr/bin/env bash
# Times the subtitle engine's words stage (decoding, utterances, recognition) on 60 s of English
# sentences spoken by espeak-ng, and prints the real-time factor (seconds of work per second of
# speech; below 1 is faster than the speech lasts) and the share of the spoken words recognised.
# Usage: bench/subs_words.sh [build-dir]   (needs the cfhelper target built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
engine=$build/standins/cfhelper/cfhelper
[[ -x $engine ]] || { echo "build $engine first (cmake --build $build --target cfhelper)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tw-subs-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
python3 tests/subs/speech.py talk "$tmp/talk.wav" 60 >"$tmp/spoken.json"
mkdir -p "$tmp/job"
secs=$(python3 -c "import wave; w = wave.open('$tmp/talk.wav'); print(w.getnframes() / w.getframerate())")

runs=3 best=
for _ in $(seq $runs); do
  t0=$(date +%s.%N)
  "$engine" subs words "$tmp/talk.wav" "$tmp/job" >/dev/null
  t1=$(date +%s.%N)
  took=$(python3 -c "print($t1 - $t0)")
  best=$(python3 -c "print(min(float('$took'), float('${best:-inf}')))")
done

python3 - "$tmp/job/words.json" "$tmp/spoken.json" "$secs" "$best" <<'PY'
import json, sys
words = [w["w"] for w in json.load(open(sys.argv[1]))["words"]]
spoken = json.load(open(sys.argv[2]))
secs, took = float(sys.argv[3]), float(sys.argv[4])
# Spoken words recognised in their order: the longest common subsequence.
prev = [0] * (len(words) + 1)
for r in spoken:
    cur = [0]
    for j, w in enumerate(words):
        cur.append(prev[j] + 1 if r == w else max(prev[j + 1], cur[j]))
    prev = cur
print(f"words stage on {secs:.1f} s of speech: {took:.2f} s (best of 3), real-time factor {took / secs:.3f}")
print(f"{prev[-1]} of the {len(spoken)} spoken words recognised in order ({len(words)} words written)")
PY

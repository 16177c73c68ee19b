#!/usr/bin/env bash
# Times the folder trim (sfx_trim_folder through --stdio: decoding, the silence measure and the
# WAV copies, on its worker threads) over 500 short sounds with silent edges, next to sox's
# `silence 1 0.01 1% reverse silence 1 0.01 1% reverse` over the same files, one file after
# another and four at a time, and prints files per second and the ratios (above 1: faster).
# Each run starts from an empty trim store and no copies; the files are in the page cache.
# Usage: bench/trim_vs_sox.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/tarnwick-corvel
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
for tool in ffmpeg sox python3 xargs; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/deps)" >&2; exit 1; }
done

work=$(mktemp -d "$build/tw-trim-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
sounds=$work/sounds
mkdir -p "$sounds" "$work/base"

echo "making 500 short sounds with silent edges in $sounds"
for i in $(seq 0 9); do
  lead=$(python3 -c "print(0.1 + $i * 0.05)")
  len=$(python3 -c "print(0.4 + $i * 0.15)")
  end=$(python3 -c "print($lead + $len)")
  dur=$(python3 -c "print($end + 0.5 + $i * 0.1)")
  expr="gte(t,$lead)*lt(t,$end)*0.5*sin(2*PI*$((200 + i * 90))*t)"
  ffmpeg -v error -y -f lavfi -i "aevalsrc='$expr|$expr':s=44100:d=$dur" -c:a pcm_s16le "$work/base/b$i.wav"
done
python3 - "$work/base" "$sounds" <<'PY'
import os, shutil, sys
base, out = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(base))
for n in range(500):
    shutil.copyfile(os.path.join(base, names[n % len(names)]), os.path.join(out, f"s{n:03d}.wav"))
PY

runs=3
echo "timing sox, one file after another ($runs runs)"
sox_one=$(python3 - "$sounds" "$work/sox" "$runs" <<'PY'
import os, subprocess, sys, time
src, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.listdir(src))
best = None
for _ in range(runs):
    os.makedirs(out, exist_ok=True)
    t0 = time.perf_counter()
    for f in files:
        subprocess.run(["sox", os.path.join(src, f), os.path.join(out, f), "silence", "1", "0.01", "1%", "reverse",
                        "silence", "1", "0.01", "1%", "reverse"], check=True)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(f"{best:.4f}")
PY
)

echo "timing sox, four files at a time ($runs runs)"
sox_four=$(python3 - "$sounds" "$work/sox4" "$runs" <<'PY'
import os, subprocess, sys, time
src, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(runs):
    os.makedirs(out, exist_ok=True)
    t0 = time.perf_counter()
    subprocess.run(f'ls "{src}" | xargs -P4 -I{{}} sox "{src}/{{}}" "{out}/{{}}" silence 1 0.01 1% reverse '
                   f'silence 1 0.01 1% reverse', shell=True, check=True)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(f"{best:.4f}")
PY
)

echo "timing sfx_trim_folder ($runs runs)"
ours=$(python3 - "$bin" "$sounds" "$work" "$runs" <<'PY'
import json, os, shutil, subprocess, sys, time
binary, sounds, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
best = None
for r in range(runs):
    home = os.path.join(work, f"home{r}")
    data = os.path.join(home, "data", "com.quorbel.tarnwickcorvel")
    os.makedirs(data)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"export_path": os.path.join(home, "exports"), "sfx_paths": [sounds]}, f)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, bufsize=0)
    def call(i, cmd, args):
        p.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n").encode())
        while True:
            m = json.loads(p.stdout.readline())
            if m.get("id") == i:
                return m
    call(1, "sfx_trim_status", {})  # the program is up
    t0 = time.perf_counter()
    m = call(2, "sfx_trim_folder", {"folder": sounds})
    t = time.perf_counter() - t0
    if m.get("ok", {}).get("cut") != 500:
        sys.exit(f"the trim did not cut every file: {m}")
    p.stdin.close()
    p.wait()
    shutil.rmtree(home)
    best = t if best is None else min(best, t)
print(f"{best:.4f}")
PY
)

python3 - "$sox_one" "$sox_four" "$ours" "$(nproc)" <<'PY'
import sys
one, four, ours, cpus = map(float, sys.argv[1:5])
print(f"machine: {int(cpus)} hardware threads; 500 files, best of the runs")
print(f"sox, one at a time:   {one:7.3f} s  {500 / one:8.1f} files/s")
print(f"sox, four at a time:  {four:7.3f} s  {500 / four:8.1f} files/s")
print(f"sfx_trim_folder:      {ours:7.3f} s  {500 / ours:8.1f} files/s")
print(f"ratio against sox one at a time: {one / ours:.2f}x; against four at a time: {four / ours:.2f}x")
PY

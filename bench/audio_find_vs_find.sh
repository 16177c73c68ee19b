#!/usr/bin/env bash
# The search for sound libraries (`audio_find` through --stdio, the home as its only drive) over
# a tree of 200,000 files in 4,000 folders, next to `find` listing the same tree's audio files;
# best of three runs each, warm, with the ratio (ours / find; below 1 is faster).
# Usage: bench/audio_find_vs_find.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/tarnwick-corvel
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
tree=$(mktemp -d "${TMPDIR:-/tmp}/tw-find-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
exec python3 - "$bin" "$tree" <<'PY'
import json, os, subprocess, sys, time

binary, home = sys.argv[1:3]
# 40 packs of 100 folders of 50 files: a third of them sounds, the rest pictures, texts, projects.
exts = ["wav", "mp3", "txt", "png", "flac", "json"]
n = 0
for pack in range(40):
    for folder in range(100):
        d = f"{home}/Packs/pack{pack:02}/set{folder:03}"
        os.makedirs(d)
        for i in range(50):
            open(f"{d}/file{i:02}.{exts[(n + i) % len(exts)]}", "w").close()
        n += 50
print(f"tree: {n} files in {40 * 100} folders")

env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.data", XDG_CONFIG_HOME=f"{home}/.config",
           XDG_CACHE_HOME=f"{home}/.cache", TW_DRIVE_ROOTS=home)
p = subprocess.Popen([binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env, text=True)

def audio_find(i):
    t0 = time.perf_counter()
    p.stdin.write(json.dumps({"id": i, "cmd": "audio_find", "args": {}}) + "\n")
    p.stdin.flush()
    while True:
        m = json.loads(p.stdout.readline())
        if m.get("id") == i:
            return time.perf_counter() - t0, m["ok"]

def find():
    t0 = time.perf_counter()
    subprocess.run(["find", home, "-type", "f", "(", "-iname", "*.wav", "-o", "-iname", "*.mp3", "-o",
                    "-iname", "*.ogg", "-o", "-iname", "*.m4a", "-o", "-iname", "*.flac", ")"],
                   stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0

find()  # warms the cache
ours, found = min(audio_find(i) for i in range(1, 4))
theirs = min(find() for _ in range(3))
p.stdin.close()
p.wait()
print(f"audio_find: {ours:.3f} s ({len(found)} candidates, {sum(c['count'] for c in found)} files)")
print(f"find:       {theirs:.3f} s")
print(f"ratio audio_find/find: {ours / theirs:.2f}")
PY

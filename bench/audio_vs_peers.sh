#!/usr/bin/env bash
# Times the audio core against its peers on the same files and prints the ratios (theirs / ours;
# above 1 is faster):
#   - durations of 1,000 sound files (WAV, MP3, M4A, OGG, FLAC) with a cold cache, next to a
#     loop of `ffprobe` over the same files;
#   - decoding a 5-minute MP3 to samples, next to `ffmpeg -i x.mp3 -f s16le -`;
#   - tempo and beats of that track (decoding included), next to `aubio tempo` and `aubio beat`,
#     with the BPM each finds.
# The cache is made cold by dropping each file's pages (posix_fadvise) before every timed run.
# Usage: bench/audio_vs_peers.sh [build-dir]   (needs bench_audio_bench built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/bench_audio_bench
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build)" >&2; exit 1; }
for tool in ffmpeg ffprobe sox aubio python3; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/deps)" >&2; exit 1; }
done

# On the disk, not in a memory file system, so that a cold cache means reading the disk.
work=$(mktemp -d "$build/tw-audio-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
sounds=$work/sounds
mkdir -p "$sounds" "$work/base"

echo "making 1,000 sound files in $sounds"
i=0
for form in "wav:-c:a pcm_s16le" "mp3:-c:a libmp3lame -b:a 192k" "m4a:-c:a aac -b:a 160k" \
            "ogg:-c:a libvorbis" "flac:-c:a flac"; do
  ext=${form%%:*}
  for len in 1.5 4 9 17; do
    # shellcheck disable=SC2086
    ffmpeg -v error -y -f lavfi -i "sine=f=$((300 + i * 37)):r=44100:d=$len" -ac 2 ${form#*:} \
      "$work/base/s$i.$ext"
    i=$((i + 1))
  done
done
python3 - "$work/base" "$sounds" <<'PY'
import os, shutil, sys
base, out = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(base))
for n in range(1000):
    src = names[n % len(names)]
    shutil.copyfile(os.path.join(base, src), os.path.join(out, f"sound{n:04d}{os.path.splitext(src)[1]}"))
PY
sync

echo "making a 5-minute track (120 BPM clicks over a chord) as MP3"
sox -n -r 44100 -c 1 "$work/accent.wav" synth 0.04 sine 1500 synth 0.04 sine mix 80 \
  fade 0 0.04 0.03 vol 0.45 pad 0 0.46
sox -n -r 44100 -c 1 "$work/click.wav" synth 0.04 sine 1000 fade 0 0.04 0.03 vol 0.3 pad 0 0.46
sox "$work/accent.wav" "$work/click.wav" "$work/click.wav" "$work/click.wav" "$work/bar.wav"
sox "$work/bar.wav" -c 2 "$work/clicks.wav" repeat 149
sox -n -r 44100 -c 2 "$work/chord.wav" synth 300 sine 220 synth 300 sine mix 277 synth 300 sine mix 330 vol 0.15
sox -m "$work/clicks.wav" "$work/chord.wav" "$work/track.wav"
ffmpeg -v error -y -i "$work/track.wav" -c:a libmp3lame -b:a 192k "$work/track.mp3"
mp3=$work/track.mp3

drop_cache() {
  python3 - "$sounds" <<'PY'
import os, sys
d = sys.argv[1]
for n in os.listdir(d):
    fd = os.open(os.path.join(d, n), os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}
now_us() { echo $(( $(date +%s%N) / 1000 )); }

echo "timing ffprobe over 1,000 files (cold)"
drop_cache
t0=$(now_us)
for f in "$sounds"/*; do ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" >/dev/null; done
ffprobe_ms=$(( ($(now_us) - t0) / 1000 ))

runs=3
ffmpeg_us=0
for ((r = 0; r < runs + 1; r++)); do
  t0=$(now_us)
  ffmpeg -v error -i "$mp3" -f s16le - >/dev/null
  ((r > 0)) && ffmpeg_us=$(( ffmpeg_us + $(now_us) - t0 ))
done
ffmpeg_ms=$(( ffmpeg_us / runs / 1000 ))

aubio tempo "$mp3" >/dev/null 2>&1
t0=$(now_us)
tempo_out=$(aubio tempo "$mp3" 2>/dev/null | tail -n 1)
tempo_ms=$(( ($(now_us) - t0) / 1000 ))
t0=$(now_us)
aubio beat "$mp3" 2>/dev/null >"$work/beats.txt"
beat_ms=$(( ($(now_us) - t0) / 1000 ))

echo "timing the audio core"
json=$(TW_BENCH_SOUNDS="$sounds" TW_BENCH_MP3="$mp3" "$bin" --benchmark_repetitions=$runs \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)

python3 - "$ffprobe_ms" "$ffmpeg_ms" "$tempo_ms" "$beat_ms" "$tempo_out" "$work/beats.txt" <<PY
import json, statistics, sys
ffprobe, ffmpeg, tempo, beat = (float(x) for x in sys.argv[1:5])
tempo_out = sys.argv[5]
times = [float(l.split()[0]) for l in open(sys.argv[6]) if l.strip()]
gaps = [b - a for a, b in zip(times, times[1:])]
aubio_beat_bpm = 60 / statistics.median(gaps) if gaps else float("nan")
data = json.loads('''$json''')
mean = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "mean"}
d1 = mean["BM_durations_cold/1/real_time"]
d4 = mean["BM_durations_cold/4/real_time"]
dec = mean["BM_decode_mp3"]["real_time"]
beats = mean["BM_beats/decode:1"]
only = mean["BM_beats/decode:0"]["real_time"]
print(f"durations, 1,000 files, cold: ours {d1['real_time']:8.1f} ms (4 threads {d4['real_time']:.1f} ms, "
      f"{int(d1['measured'])} measured)   ffprobe loop {ffprobe:8.0f} ms   ratio {ffprobe / d1['real_time']:.1f}x "
      f"({ffprobe / d4['real_time']:.1f}x with 4 threads)")
print(f"decode 5-min MP3:             ours {dec:8.1f} ms   ffmpeg -f s16le {ffmpeg:8.0f} ms   ratio {ffmpeg / dec:.2f}x")
print(f"tempo and beats, 5-min MP3:   ours {beats['real_time']:8.1f} ms (analysis alone {only:.1f} ms)   "
      f"aubio tempo {tempo:6.0f} ms ratio {tempo / beats['real_time']:.2f}x   "
      f"aubio beat {beat:6.0f} ms ratio {beat / beats['real_time']:.2f}x")
print(f"BPM: ours {beats['bpm']:.2f}   aubio tempo {tempo_out.strip()}   aubio beat (median gap) {aubio_beat_bpm:.2f}")
PY

"""A deterministic track for a seed: four bars of drums (a kick on every beat, stronger on the
first of the bar, a hat between beats) over a chord that changes each bar, looped to the asked
length and encoded by ffmpeg. The same seed, tempo and length give the same sound."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import wave

RATE = 24000
OUT_RATE = 48000
ROOTS = [0, 5, 7, 9, 3, 10, 2, 8]


def tempo(bpm, seed):
    return int(bpm) if bpm else 80 + (seed % 9) * 10


def _lcg(seed):
    s = seed & 0xFFFFFFFF
    while True:
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        yield s / 2 ** 32


def phrase(seed, bpm):
    """Four bars of 16-bit mono samples at RATE."""
    beat = int(round(RATE * 60.0 / bpm))
    bar = beat * 4
    n = bar * 4
    rnd = _lcg(seed)
    roots = [ROOTS[int(next(rnd) * len(ROOTS))] for _ in range(4)]
    kick = [math.sin(2 * math.pi * (50 * i / RATE + 70 * 0.03 * (1 - math.exp(-i / RATE / 0.03))))
            * math.exp(-i / RATE / 0.09) for i in range(int(RATE * 0.25))]
    hat = [(next(rnd) * 2 - 1) * math.exp(-i / RATE / 0.012) for i in range(int(RATE * 0.06))]
    out = [0.0] * n
    for b in range(4):
        freqs = [220 * 2 ** ((roots[b] + k) / 12) for k in (0, 4, 7)]
        w = [2 * math.pi * f / RATE for f in freqs]
        start = b * bar
        for i in range(bar):
            env = 0.6 + 0.4 * math.exp(-(i % beat) / (RATE * 0.25))
            out[start + i] = 0.06 * env * (math.sin(w[0] * i) + math.sin(w[1] * i) + math.sin(w[2] * i))
        for k in range(4):
            at = start + k * beat
            gain = 0.9 if k == 0 else 0.45
            for i, v in enumerate(kick):
                if at + i < n:
                    out[at + i] += gain * v
            off = at + beat // 2
            for i, v in enumerate(hat):
                if off + i < n:
                    out[off + i] += 0.12 * v
    return struct.pack("<%dh" % n, *(max(-32768, min(32767, int(v * 32767))) for v in out)), n


def render(path, seed, bpm, seconds, fade_in=0.0, fade_out=0.0):
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        raise RuntimeError("ffmpeg not found")
    pcm, n = phrase(seed, tempo(bpm, seed))
    total = max(1, int(round(float(seconds) * RATE)))
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "phrase.wav")
        with wave.open(src, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm)
        chain = ["aloop=loop=-1:size=%d" % n, "atrim=end_sample=%d" % total]
        secs = total / RATE
        if fade_in and fade_in > 0:
            chain.append("afade=t=in:st=0:d=%.3f" % min(fade_in, secs))
        if fade_out and fade_out > 0:
            d = min(fade_out, secs)
            chain.append("afade=t=out:st=%.3f:d=%.3f" % (secs - d, d))
        chain.append("aresample=%d" % OUT_RATE)
        subprocess.run([ffmpeg, "-v", "error", "-y", "-i", src, "-af", ",".join(chain),
                        "-ac", "2", "-c:a", "flac", path],
                       check=True, stdin=subprocess.DEVNULL)

"""A deterministic track for a seed: four bars of drums over a bass note and a chord that change
at every bar, looped to the asked length and encoded by ffmpeg. The same seed, tempo and length give the same sound."""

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
    return int(bpm) if bpm else 80 + (seed % 7) * 10


def _lcg(seed):
    s = seed & 0xFFFFFFFF
    while True:
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        yield s / 2 ** 32


def phrase(seed, bpm):
    """Four bars of 16-bit mono samples at RATE: a bass note and a new chord at every bar start,
    a kick on beats 1 and 3, a snare on 2 and 4, a quiet hat between the beats."""
    beat = int(round(RATE * 60.0 / bpm))
    bar = beat * 4
    n = bar * 4
    rnd = _lcg(seed)
    # Four different chords, so every bar begins with a change of harmony.
    pool = list(ROOTS)
    roots = [pool.pop(int(next(rnd) * len(pool))) for _ in range(4)]
    # The kick's attack is a short broadband click, so the beat stands out over the hats.
    click = [(next(rnd) * 2 - 1) * math.exp(-i / RATE / 0.004) for i in range(int(RATE * 0.02))]
    kick = [math.sin(2 * math.pi * (50 * i / RATE + 70 * 0.03 * (1 - math.exp(-i / RATE / 0.03))))
            * math.exp(-i / RATE / 0.09) + 0.5 * (click[i] if i < len(click) else 0.0)
            for i in range(int(RATE * 0.25))]
    snare = [(next(rnd) * 2 - 1) * math.exp(-i / RATE / 0.05) for i in range(int(RATE * 0.15))]
    hat = [(next(rnd) * 2 - 1) * math.exp(-i / RATE / 0.01) for i in range(int(RATE * 0.04))]
    out = [0.0] * n

    def add(at, sound, gain):
        for i, v in enumerate(sound[:n - at]):
            out[at + i] += gain * v

    for b in range(4):
        freqs = [220 * 2 ** ((roots[b] + k) / 12) for k in (0, 4, 7)]
        w = [2 * math.pi * f / RATE for f in freqs]
        wb = 2 * math.pi * 55 * 2 ** (roots[b] / 12) / RATE
        start = b * bar
        for i in range(bar):
            env = 0.6 + 0.4 * math.exp(-(i % beat) / (RATE * 0.25))
            bass = 0.25 * math.exp(-i / (RATE * 1.2)) * math.sin(wb * i)
            out[start + i] = bass + 0.12 * env * (math.sin(w[0] * i) + math.sin(w[1] * i) + math.sin(w[2] * i))
        for k in range(4):
            at = start + k * beat
            if k % 2 == 0:
                add(at, kick, 0.9 if k == 0 else 0.5)
            else:
                add(at, snare, 0.35)
            add(at + beat // 2, hat, 0.04)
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

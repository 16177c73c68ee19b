#!/usr/bin/env python3
"""The vendor's server library for the stand-in server: a few sounds and tracks as short WAV
files (tones made here; the tracks with a kick on every beat of their tempo, so their best
moment and loop can be cut) and the two manifests that list them, in the layout server.py
serves with --library: DIR/manifest.txt and DIR/sfx/<file> (sounds), DIR/music.txt and
DIR/music/<file> (tracks). Files already made are kept.

    python3 standins/vendor/library.py <folder>
"""

import math
import os
import struct
import sys
import wave

RATE = 22050

# file, display name, folder, English name, description, seconds, tone (Hz)
SOUNDS = [
    ("whoosh_01.wav", "Свист ветра", "Переходы", "Wind whoosh", "короткий свист", 1.2, 660),
    ("hit_deep.wav", "Глубокий удар", "Удары", "Deep hit", "низкий удар", 0.8, 90),
    ("click_ui.wav", "Щелчок", "Интерфейс", "", "щелчок кнопки", 0.3, 1800),
    ("rain_soft.wav", "Тихий дождь", "Природа", "Soft rain", "ровный шум дождя", 2.5, 300),
]

# file, display name, folder, moods, genres, tempo, description, energy, seconds, tone (Hz)
TRACKS = [
    ("calm_morning.wav", "Спокойное утро", "Эмбиент", "calm:0.9,warm:0.4", "ambient", 84, "мягкий фон", 40, 60.0, 220),
    ("drive_city.wav", "Городской драйв", "Электроника", "energetic:0.8,dark:0.3", "electronic,synthwave", 118, "ровный бит", 190, 48.0, 330),
    ("lofi_rain.wav", "Капли на стекле", "Лоу-фай", "calm:0.8,sad:0.3", "lofi,piano", 72, "клавиши и шум за окном", 30, 40.0, 262),
    ("night_drive.wav", "Огни трассы", "Электроника", "dark:0.6,calm:0.4", "synthwave", 96, "тёплые синтезаторы", 120, 44.0, 196),
]


def samples(seconds, hz):
    n = int(RATE * seconds)
    for i in range(n):
        swell = math.sin(math.pi * i / n)
        yield 0.6 * swell * math.sin(2 * math.pi * hz * i / RATE)


def beat_samples(seconds, hz, bpm):
    """A quiet tone under a kick on every beat, louder on each bar's first."""
    n = int(RATE * seconds)
    beat = RATE * 60.0 / bpm
    kick_len = int(RATE * 0.25)
    kick = [math.sin(2 * math.pi * (50 * k / RATE + 2.1 * (1 - math.exp(-k / RATE / 0.03)))) * math.exp(-k / RATE / 0.09)
            + (0.4 * math.exp(-k / RATE / 0.004) * (1 if k % 2 else -1)) for k in range(kick_len)]
    for i in range(n):
        b = int(i // beat)
        k = i - int(b * beat)
        v = 0.2 * math.sin(2 * math.pi * hz * i / RATE)
        if k < kick_len:
            v += (0.7 if b % 4 == 0 else 0.45) * kick[k]
        yield max(-1.0, min(1.0, v))


def write_wav(path, seconds, hz, bpm=None):
    """Writes the tone and returns its peaks: one base-36 digit per 1/48 of the file."""
    values = list(beat_samples(seconds, hz, bpm) if bpm else samples(seconds, hz))
    if not os.path.exists(path):
        tmp = path + ".tmp"
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<h", int(v * 32767)) for v in values))
        os.replace(tmp, path)
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    seg = max(1, len(values) // 48)
    return "".join(digits[min(35, int(max(abs(v) for v in values[at:at + seg]) * 35))]
                   for at in range(0, seg * 48, seg) if values[at:at + seg])


def write_text(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "sfx"), exist_ok=True)
    os.makedirs(os.path.join(root, "music"), exist_ok=True)
    lines = ["OK"]
    for i, (file, name, folder, en, descr, secs, hz) in enumerate(SOUNDS):
        peaks = write_wav(os.path.join(root, "sfx", file), secs, hz)
        cols = [file, str(i + 1), name, folder, "%.2f" % secs, "", "", "", en, descr, peaks,
                "freesound:%d:Demo" % (1000 + i)]
        lines.append("\t".join(cols))
    write_text(os.path.join(root, "manifest.txt"), "\n".join(lines) + "\n")
    lines = ["OK"]
    for i, (file, name, folder, moods, genres, bpm, descr, energy, secs, hz) in enumerate(TRACKS):
        peaks = write_wav(os.path.join(root, "music", file), secs, hz, bpm)
        cols = [""] * 26
        cols[0], cols[1], cols[2], cols[3], cols[4] = file, str(i + 1), name, folder, "%.2f" % secs
        cols[7], cols[8], cols[16], cols[23], cols[24], cols[25] = moods, genres, str(bpm), descr, peaks, str(energy)
        lines.append("\t".join(cols))
    write_text(os.path.join(root, "music.txt"), "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

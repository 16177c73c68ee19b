#!/usr/bin/env python3
"""Spoken fixtures made by espeak-ng, with the true time of every word.

    speech.py words OUT.wav WORD…      words one by one, a second of silence between them;
                                       prints [{"w", "t", "e"}] (start and end of each word's sound)
    speech.py talk OUT.wav SECONDS     English sentences with short pauses, at least SECONDS long;
                                       prints the words spoken, as a JSON list
"""
import json
import struct
import subprocess
import sys
import tempfile
import wave
import os

VOICE = "en-us+klatt3"
SENTENCES = [
    "the weather was very good today so we walked to the river",
    "my brother bought a new computer for his birthday",
    "the children played in the garden until the evening",
    "we need to finish the report before the meeting on monday",
    "she opened the window and the morning light came in",
    "three people waited at the station for the last train",
    "the doctor said that water and sleep would help",
    "our family spent the weekend at the hospital with grandmother",
    "the president will speak about the new school next week",
    "he likes music and plays the piano every night",
]


def speak(text, rate=160):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "w.wav")
        subprocess.run(["espeak-ng", "-v", VOICE, "-s", str(rate), "-w", p, text], check=True)
        with wave.open(p) as f:
            return f.getframerate(), f.readframes(f.getnframes())


def write(path, rate, frames):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(frames)


def words(out, ws):
    frames, truth, t, rate = b"", [], 0.5, 22050
    for w in ws:
        rate, data = speak(w)
        if not frames:
            frames = b"\0\0" * int(0.5 * rate)
        s = struct.unpack(f"<{len(data) // 2}h", data)
        loud = [k for k, x in enumerate(s) if abs(x) > 300]
        truth.append({"w": w, "t": round(t + loud[0] / rate, 3), "e": round(t + loud[-1] / rate, 3)})
        frames += data + b"\0\0" * rate
        t += len(s) / rate + 1.0
    write(out, rate, frames)
    print(json.dumps(truth))


def talk(out, seconds):
    frames, rate, i, spoken = b"", 22050, 0, []
    while len(frames) / 2 / rate < seconds:
        sentence = SENTENCES[i % len(SENTENCES)]
        rate, data = speak(sentence)
        frames += data + b"\0\0" * (rate // 2)
        spoken += sentence.split()
        i += 1
    write(out, rate, frames)
    print(json.dumps(spoken))


if __name__ == "__main__":
    if sys.argv[1] == "words":
        words(sys.argv[2], sys.argv[3:])
    else:
        talk(sys.argv[2], float(sys.argv[3]))

"""Lengths of 1,000 sound files with the page cache warm: `audio_probe` over --stdio (one file
after another, as the find window asks) next to one `soxi -D` run over the same files, in turns;
the medians, their ratio (ours / soxi; below 1 is faster) and the program's processor time for
one call. The files are WAV, FLAC and Ogg Vorbis, the forms soxi reads here; a second line times
the program alone over a mix that adds MP3 and M4A.

    python3 bench/durations_vs_soxi.py build/tarnwick-corvel [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import Run, arg, timed
from stdio_driver import Program, fresh_env

FORMS = {"wav": ["-c:a", "pcm_s16le"], "flac": ["-c:a", "flac"], "ogg": ["-c:a", "libvorbis"],
         "mp3": ["-c:a", "libmp3lame", "-b:a", "192k"], "m4a": ["-c:a", "aac", "-b:a", "160k"]}
LENGTHS = (1.5, 4, 9, 17)


def make_files(folder, forms, count):
    base = folder + "-base"
    os.makedirs(base)
    os.makedirs(folder)
    made = []
    for n, ext in enumerate(forms):
        for m, secs in enumerate(LENGTHS):
            out = os.path.join(base, f"s{n}{m}.{ext}")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=f={300 + (n * 4 + m) * 37}:r=44100:d={secs}", "-ac", "2", *FORMS[ext], out],
                           check=True)
            made.append(out)
    paths = []
    for i in range(count):
        src = made[i % len(made)]
        dst = os.path.join(folder, f"sound{i:04d}{os.path.splitext(src)[1]}")
        shutil.copyfile(src, dst)
        paths.append(dst)
    return paths


def cpu_secs(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main(binary, rounds):
    for tool in ("ffmpeg", "soxi"):
        if not shutil.which(tool):
            raise SystemExit(f"needs {tool} (scripts/deps)")
    with Run("tw-bench-durations-") as run:
        plain = make_files(os.path.join(run.tmp, "plain"), ("wav", "flac", "ogg"), 1000)
        mixed = make_files(os.path.join(run.tmp, "mixed"), tuple(FORMS), 1000)
        p_env = fresh_env(os.path.join(run.tmp, "home"))
        p = run.own(Program(binary, p_env))
        first = p.call("audio_probe", {"paths": plain}, timeout=300)  # the libraries opened, the files read once
        if any(not isinstance(x, (int, float)) or x <= 0 for x in first):
            raise SystemExit("a length is missing from the program's answer")
        soxi_out = subprocess.run(["soxi", "-D", *plain], check=True, capture_output=True, text=True).stdout.split()
        worst = max(abs(float(a) - b) for a, b in zip(soxi_out, first))
        p.call("add_sfx_path", {"path": os.path.dirname(plain[0]), "section": "sfx"})
        cache = os.path.join(p_env["XDG_DATA_HOME"], "com.quorbel.tarnwickcorvel", "sfx_durs.json")
        ours, theirs, cpu, mix, scan, scan_cpu = [], [], [], [], [], []
        for _ in range(rounds):
            c = cpu_secs(p.proc.pid)
            timed(ours, p.call, "audio_probe", {"paths": plain}, timeout=300)
            cpu.append(cpu_secs(p.proc.pid) - c)
            timed(theirs, subprocess.run, ["soxi", "-D", *plain], check=True, stdout=subprocess.DEVNULL)
            timed(mix, p.call, "audio_probe", {"paths": mixed}, timeout=300)
            # The section's scan with an empty durations cache: every file measured on four threads.
            if os.path.exists(cache):
                os.remove(cache)
            c = cpu_secs(p.proc.pid)
            found = timed(scan, p.call, "sfx_durations", {"section": "sfx"}, timeout=300)
            scan_cpu.append(cpu_secs(p.proc.pid) - c)
            if len(found) != len(plain):
                raise SystemExit(f"the scan measured {len(found)} files")
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"durations, 1,000 WAV/FLAC/Ogg files, warm: ours {a * 1000:.1f} ms "
              f"(processor {statistics.median(cpu) * 1000:.0f} ms a call)   soxi -D {b * 1000:.1f} ms   "
              f"ratio ours/soxi {a / b:.2f}x over {rounds} rounds (largest difference {worst:.4f} s)")
        print(f"sfx_durations scan of the same files, empty cache, four threads: ours {statistics.median(scan) * 1000:.1f} ms "
              f"(processor {statistics.median(scan_cpu) * 1000:.0f} ms a call)   ratio ours/soxi {statistics.median(scan) / b:.2f}x")
        print(f"durations, 1,000 files of five forms (MP3 and M4A too), warm: ours {statistics.median(mix) * 1000:.1f} ms")


if __name__ == "__main__":
    main(sys.argv[1], arg(2, 9))

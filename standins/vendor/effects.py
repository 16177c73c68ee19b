#!/usr/bin/env python3
"""The account's effects as the vendor's server hands them over, laid out where the program reads
them in its application data folder: the catalogue (effects_cache.json, each record carrying its
setting text as lua_setting), each effect's setting text (effects/<id>.setting) and the preview
videos (previews/<file>, with placeholder.mov for an effect without a preview of its own), made
here by ffmpeg as short looping clips. Previews already made are kept.

    python3 standins/vendor/effects.py <application data folder>
"""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "effects")

# Preview file -> the ffmpeg source and filters that show the effect's look (320x180, 24 fps).
PREVIEWS = {
    "blur.mp4": "testsrc2=s=320x180:r=24,boxblur=6",
    "glow.mp4": "testsrc2=s=320x180:r=24,split[a][b];[b]gblur=sigma=8[g];[a][g]blend=all_mode=screen",
    "shake.mp4": "testsrc2=s=360x200:r=24,crop=w=320:h=180:x=20+sin(t*25)*14:y=10+cos(t*31)*8",
    "vhs.mp4": "testsrc2=s=320x180:r=24,noise=alls=24:allf=t,hue=s=0.5,chromashift=cbh=4:crh=-4",
    "lower_third.mp4": "color=c=0x15161b:s=320x180:r=24,"
                       "drawbox=x=20:y=120:w='min(220,t*180)':h=28:color=0xff8c33:t=fill",
    "placeholder.mov": "gradients=s=320x180:r=24:speed=0.03",
}
SECONDS = 2


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def make_preview(ffmpeg, path, graph):
    tmp = path + ".part" + os.path.splitext(path)[1]
    subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph, "-t", str(SECONDS),
                    "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt", "yuv420p",
                    "-movflags", "+faststart", tmp], check=True)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    app = sys.argv[1]
    settings_dir = os.path.join(app, "effects")
    previews_dir = os.path.join(app, "previews")
    os.makedirs(settings_dir, exist_ok=True)
    os.makedirs(previews_dir, exist_ok=True)

    with open(os.path.join(FIXTURES, "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    for record in catalogue:
        with open(os.path.join(FIXTURES, record["id"] + ".setting"), "rb") as f:
            setting = f.read()
        write_atomic(os.path.join(settings_dir, record["id"] + ".setting"), setting)
        record["lua_setting"] = setting.decode("utf-8")
    write_atomic(os.path.join(app, "effects_cache.json"),
                 json.dumps(catalogue, ensure_ascii=False, indent=1).encode("utf-8"))

    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        sys.exit("effects: ffmpeg is not on PATH (scripts/deps installs it)")
    for name, graph in PREVIEWS.items():
        path = os.path.join(previews_dir, name)
        if not os.path.exists(path):
            make_preview(ffmpeg, path, graph)


if __name__ == "__main__":
    main()

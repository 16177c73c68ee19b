#!/usr/bin/env python3
"""Lays out a release folder for the tools stand-in (server.py):

  yt-dlp/yt-dlp/releases/latest/download/
    yt-dlp_linux.zip     yt-dlp (launcher.py: Debian's yt-dlp without the options it lacks,
                         padded past 100,000 bytes) and _internal/
    SHA2-256SUMS         the archive's sum, and SHA2-256SUMS.sig: its detached signature

With --real-names the release is laid out as the publisher's own is: the folder archive's program
is "yt-dlp_linux" beside "_internal/", the single-file program "yt-dlp_linux" lies beside the
archive, and the sums list every file of a release (the other systems' files as sums of their
names).
  denoland/deno/releases/latest/download/
    deno-x86_64-unknown-linux-gnu.zip      npm's @deno/linux-x64-glibc program as "deno"
    deno-x86_64-unknown-linux-gnu.zip.sha256sum

With --media, media/ gets an HLS master playlist made by ffmpeg with two variants, 360 and 180
lines (the generic extractor reports heights only for such a playlist): media/master.m3u8; a plain
H.264 and AAC file, media/clip.mp4, with its poster, media/poster.jpg; media/clip.html, a
video page whose description (title, author, length, poster, file) the generic extractor reads;
and media/watch/film.html, a minute-long video's page for the stand-in's own extractor
(plugins/), with an H.264 and AAC file and a storyboard of two 5 × 5 sheets made by ffmpeg's
tile filter (a frame every 2 s).

The signing key lives in --gnupghome (made there on first use, without a passphrase); its public
half is written to <gnupghome>/publisher.gpg, the file the program's TW_YTDLP_KEY names.
--mark N makes another release of the same version (another archive, another sum).

    python3 standins/tools/make_release.py OUT --gnupghome KEYS [--mark 2] [--media] [--skip-deno]
                                           [--real-names]
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
YTDLP_DIR = "yt-dlp/yt-dlp/releases/latest/download"
DENO_DIR = "denoland/deno/releases/latest/download"
DENO_ZIP = "deno-x86_64-unknown-linux-gnu.zip"
MIN_LAUNCHER = 100_500


def gpg(home, *args, **kw):
    return subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", "--yes", *args], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def signing_key(home):
    os.makedirs(home, mode=0o700, exist_ok=True)
    pub = os.path.join(home, "publisher.gpg")
    if not os.path.exists(pub):
        gpg(home, "--passphrase", "", "--quick-gen-key", "Tools stand-in <tools@127.0.0.1>", "ed25519", "sign", "never")
        with open(pub, "wb") as f:
            f.write(gpg(home, "--export").stdout)
    return pub


def launcher(mark):
    ytdlp = shutil.which("yt-dlp") or "/usr/bin/yt-dlp"
    with open(os.path.join(HERE, "launcher.py"), encoding="utf-8") as f:
        text = f.read().replace("@YTDLP@", ytdlp).replace("@PLUGINS@", os.path.join(HERE, "plugins"))
    text += f"# release {mark}\n"
    pad = "# " + "-" * 78 + "\n"
    while len(text.encode()) < MIN_LAUNCHER:
        text += pad
    return text.encode()


def install_launcher(linkdl_dir):
    """The release's downloader (Debian's yt-dlp behind its launcher) laid out in a linkdl folder
    without fetching it, for tests and benches."""
    os.makedirs(os.path.join(linkdl_dir, "ytdlp", "_internal"), exist_ok=True)
    exe = os.path.join(linkdl_dir, "ytdlp", "yt-dlp")
    with open(exe, "wb") as f:
        f.write(launcher("1"))
    os.chmod(exe, 0o755)
    # The runtime is never started by Debian's yt-dlp: a file of the right size does.
    with open(os.path.join(linkdl_dir, "deno"), "wb") as f:
        f.write(b"\0" * 1_000_001)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def deno_program():
    path = os.path.join(REPO, "node_modules", "@deno", "linux-x64-glibc", "deno")
    if not os.path.exists(path):
        sys.exit(f"no {path}: scripts/deps installs the npm packages")
    return path


CLIP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Закат над морем</title>
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "VideoObject",
 "name": "Закат над морем", "description": "Пример ролика для вкладки «Скачать»",
 "thumbnailUrl": "{{origin}}/media/poster.jpg", "contentUrl": "{{origin}}/media/clip.mp4",
 "duration": "PT6S", "uploadDate": "2024-05-01", "author": {"@type": "Person", "name": "Студия Корвел"}}</script>
</head><body><h1>Закат над морем</h1></body></html>
"""


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def media(out):
    d = os.path.join(out, "media")
    os.makedirs(d, exist_ok=True)
    if not os.path.exists(os.path.join(d, "master.m3u8")):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "4",
               "-filter_complex", "[0:v]split=2[a][b];[b]scale=320:180[b2]",
               "-map", "[a]", "-map", "1:a", "-map", "[b2]", "-map", "1:a",
               "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:a", "64k",
               "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
               "-var_stream_map", "v:0,a:0 v:1,a:1", "-hls_segment_filename", os.path.join(d, "v%v_%03d.ts"),
               os.path.join(d, "v%v.m3u8"))
    clip = os.path.join(d, "clip.mp4")
    if not os.path.exists(clip):
        ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=330",
               "-t", "6", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
               "-movflags", "+faststart", clip + ".tmp.mp4")
        os.replace(clip + ".tmp.mp4", clip)
    poster = os.path.join(d, "poster.jpg")
    if not os.path.exists(poster):
        ffmpeg("-ss", "2", "-i", clip, "-frames:v", "1", "-q:v", "4", poster + ".tmp.jpg")
        os.replace(poster + ".tmp.jpg", poster)
    with open(os.path.join(d, "clip.html"), "w", encoding="utf-8") as f:
        f.write(CLIP_PAGE)
    watch(os.path.join(d, "watch"))


WATCH_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>
<script type="application/json" id="video">{data}</script>
</head><body><h1>{title}</h1></body></html>
"""


def watch(d):
    """The watch page of a one-minute film: its file, poster and storyboard sheets."""
    os.makedirs(d, exist_ok=True)
    film = os.path.join(d, "film.mp4")
    if not os.path.exists(film):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi",
               "-i", "sine=frequency=520:beep_factor=3", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
               "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart",
               film + ".tmp.mp4")
        os.replace(film + ".tmp.mp4", film)
    if not os.path.exists(os.path.join(d, "film_sb_2.jpg")):
        ffmpeg("-i", film, "-vf", "fps=0.5,scale=160:90,tile=5x5", "-q:v", "5", os.path.join(d, "film_sb_%d.jpg"))
    poster = os.path.join(d, "film.jpg")
    if not os.path.exists(poster):
        ffmpeg("-ss", "7", "-i", film, "-frames:v", "1", "-q:v", "4", poster + ".tmp.jpg")
        os.replace(poster + ".tmp.jpg", poster)
    data = {
        "title": "Испытательная таблица", "uploader": "Студия Корвел", "duration": 60, "thumbnail": "film.jpg",
        "formats": [
            {"format_id": "sb0", "format_note": "storyboard", "ext": "mhtml", "protocol": "mhtml",
             "vcodec": "none", "acodec": "none", "columns": 5, "rows": 5, "width": 160, "height": 90, "fps": 0.5,
             "fragments": [{"url": "film_sb_1.jpg", "duration": 50}, {"url": "film_sb_2.jpg", "duration": 10}]},
            {"format_id": "18", "ext": "mp4", "vcodec": "avc1.64001e", "acodec": "mp4a.40.2", "width": 640,
             "height": 360, "fps": 25, "filesize": os.path.getsize(film), "url": "film.mp4"},
        ],
    }
    with open(os.path.join(d, "film.html"), "w", encoding="utf-8") as f:
        f.write(WATCH_PAGE.format(title=data["title"], data=json.dumps(data, ensure_ascii=False)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--gnupghome", required=True)
    ap.add_argument("--mark", default="1")
    ap.add_argument("--media", action="store_true", help="add the HLS playlist under media/")
    ap.add_argument("--skip-deno", action="store_true", help="leave the deno archive as it is")
    ap.add_argument("--real-names", action="store_true", help="the names and files of the publisher's own release")
    a = ap.parse_args()

    signing_key(a.gnupghome)
    ydir = os.path.join(a.out, YTDLP_DIR)
    os.makedirs(ydir, exist_ok=True)
    archive = os.path.join(ydir, "yt-dlp_linux.zip")
    program = "yt-dlp_linux" if a.real_names else "yt-dlp"
    with zipfile.ZipFile(archive + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(program, date_time=(2023, 3, 4, 0, 0, 0))
        info.external_attr = 0o755 << 16
        z.writestr(info, launcher(a.mark))
        z.writestr(zipfile.ZipInfo("_internal/", date_time=(2023, 3, 4, 0, 0, 0)), b"")
        z.writestr(zipfile.ZipInfo("_internal/base_library.txt", date_time=(2023, 3, 4, 0, 0, 0)),
                   b"the launcher's companion files\n")
    os.replace(archive + ".tmp", archive)
    sums = os.path.join(ydir, "SHA2-256SUMS")
    if a.real_names:
        single = os.path.join(ydir, "yt-dlp_linux")
        with open(single, "wb") as f:
            f.write(launcher(a.mark))
        os.chmod(single, 0o755)
        others = ["yt-dlp", "yt-dlp.exe", "yt-dlp.tar.gz", "yt-dlp_linux_aarch64", "yt-dlp_linux_armv7l.zip",
                  "yt-dlp_macos", "yt-dlp_macos.zip", "yt-dlp_win.zip", "yt-dlp_x86.exe"]
        rows = [(hashlib.sha256(n.encode()).hexdigest(), n) for n in others]
        rows += [(sha256(single), "yt-dlp_linux"), (sha256(archive), "yt-dlp_linux.zip")]
        text = "".join(f"{h}  {n}\n" for h, n in sorted(rows, key=lambda r: r[1]))
    else:
        text = f"{'0' * 64}  yt-dlp.exe\n{sha256(archive)}  yt-dlp_linux.zip\n"
    with open(sums, "w") as f:
        f.write(text)
    gpg(a.gnupghome, "--detach-sign", "-o", sums + ".sig", sums)
    # gpg leaves its agent running for the folder; the stand-in signs nothing more.
    subprocess.run(["gpgconf", "--homedir", a.gnupghome, "--kill", "gpg-agent"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ddir = os.path.join(a.out, DENO_DIR)
    dzip = os.path.join(ddir, DENO_ZIP)
    if not (a.skip_deno and os.path.exists(dzip)):
        os.makedirs(ddir, exist_ok=True)
        with zipfile.ZipFile(dzip + ".tmp", "w", zipfile.ZIP_STORED) as z:
            z.write(deno_program(), "deno")
        os.replace(dzip + ".tmp", dzip)
        with open(dzip + ".sha256sum", "w") as f:
            f.write(f"{sha256(dzip).upper()}  {DENO_ZIP}\n")
    if a.media:
        media(a.out)
    print(sha256(archive))


if __name__ == "__main__":
    main()

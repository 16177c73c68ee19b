#!/usr/bin/env python3
"""Builds the vendor's module files for the stand-in server, at test time:

    python3 standins/vendor/make_modules.py <out> [--cfhelper BIN] [--model-kb N] [--big-mb N]

<out>/modules/ is the folder to serve (server.py --modules): the feed linux-x64.txt, the engine
archive (the whole helper engine stand-in as install.sh lays it out under helper/, its subtitle
part included, with entries that must never be written: a parent-folder step, an absolute name, a
link and a file outside helper/), the model files the engine reads, the subtitle style catalogue
(an archive of subs/: the styles of fixtures/subs with their fonts and cards), and the generation
tiers' files under musicgen/ (an embedded runtime, a wheel with its .data folders, the generator's
code, checkpoints of --model-kb KiB each).
<out>/gen.txt is the generation manifest of this release (TW_MODULES_GEN_MANIFEST), with rows
relative to the modules folder. <out>/rows.json lists every row as {id, path, url, size, sha256}.
--big-mb adds a plain rhythm row of that many MiB (the download bench).
"""

import argparse
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def zip_entry(z, name, data, mode=0o644, link=False):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.create_system = 3  # Unix: the mode travels in the upper half of the attributes
    kind = stat.S_IFLNK if link else (stat.S_IFDIR if name.endswith("/") else stat.S_IFREG)
    info.external_attr = (kind | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)


def make_zip(path, entries):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        for e in entries:
            zip_entry(z, *e)


def engine_files(cfhelper):
    """The engine binary and its model files as install.sh lays them out."""
    root = tempfile.mkdtemp(prefix="tw-modules-")
    subprocess.run(["bash", os.path.join(REPO, "standins/cfhelper/install.sh"), root, cfhelper], check=True,
                   stderr=subprocess.DEVNULL)
    return root


def tree_entries(root, top):
    """Zip entries of every folder and file under root/top, named from root, modes kept."""
    out = []
    for here, dirs, files in os.walk(os.path.join(root, top)):
        dirs.sort()
        rel = os.path.relpath(here, root)
        out.append((rel + "/", b"", 0o755))
        for name in sorted(files):
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                out.append((f"{rel}/{name}", f.read(), os.stat(path).st_mode & 0o777))
    return out


# The catalogue's fonts come from the system (fonts-dejavu-core), as fonts.tsv names them.
SYSTEM_FONTS = "/usr/share/fonts/truetype/dejavu"


def style_cards(out, fonts):
    """Card strips of the effect styles (three 16:9 frames side by side), drawn by ffmpeg."""
    looks = {"neon": ("0x0b0820", "0x39ff14", "0x39ff14@0.5", [30, 44, 38]),
             "fade": ("0x141418", "white", "black@0.6", [38, 38, 38])}
    alphas = {"neon": [1, 1, 1], "fade": [1, 0.6, 0.25]}
    font = os.path.join(fonts, "DejaVuSans-Bold.ttf")
    os.makedirs(out, exist_ok=True)
    for sid, (back, colour, shadow, sizes) in looks.items():
        draw = ",".join(
            f"drawtext=fontfile={font}:text='ГЛАВНОЕ':fontsize={size}:fontcolor={colour}@{alpha}:"
            f"shadowcolor={shadow}:shadowx=0:shadowy=3:x={k * 320}+(320-tw)/2:y=(h-th)/2"
            for k, (size, alpha) in enumerate(zip(sizes, alphas[sid])))
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={back}:s=960x180",
                        "-vf", draw, "-frames:v", "1", os.path.join(out, sid + ".webp")], check=True)


def styles_tree(root):
    """The subtitle style catalogue under root/subs, as the module installs it in the data root."""
    subs = os.path.join(root, "subs")
    shutil.copytree(os.path.join(HERE, "fixtures", "subs"), subs)
    with open(os.path.join(subs, "fonts.tsv"), encoding="utf-8") as f:
        names = [line.split("\t")[0] for line in f if line.strip()]
    os.makedirs(os.path.join(subs, "fonts"))
    for name in names:
        shutil.copyfile(os.path.join(SYSTEM_FONTS, name), os.path.join(subs, "fonts", name))
    style_cards(os.path.join(subs, "cards", "fx"), os.path.join(subs, "fonts"))


def filler(name, kib):
    """Bytes that differ from file to file, so a swapped file fails its checksum."""
    seed = hashlib.sha256(name.encode()).digest()
    block = b"".join(hashlib.sha256(seed + bytes([i])).digest() for i in range(32))
    return (block * (kib * 1024 // len(block) + 1))[: kib * 1024]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--cfhelper", default=os.path.join(REPO, "build/standins/cfhelper/cfhelper"))
    ap.add_argument("--model-kb", type=int, default=64)
    ap.add_argument("--big-mb", type=int, default=0)
    a = ap.parse_args()

    served = os.path.join(a.out, "modules")
    os.makedirs(served, exist_ok=True)
    rows = []

    def row(mid, path, url, file, kind="-"):
        rows.append({"id": mid, "path": path, "url": url, "size": os.path.getsize(file),
                     "sha256": sha256_of(file), "kind": kind})

    laid = engine_files(a.cfhelper)
    try:
        archive = os.path.join(served, "corvel-helper-linux-x64-1115.zip")
        make_zip(archive, tree_entries(laid, "helper") + [
            ("helper/cfhelper/README.txt", b"helper engine stand-in\n"),
            ("../escape.txt", b"must not be written\n"),
            ("/abs.txt", b"must not be written\n"),
            ("helper/link", b"/etc/passwd", 0o777, True),
            ("elsewhere/x.txt", b"outside the top folder\n"),
        ])
        row("engine", "helper", "corvel-helper-linux-x64-1115.zip", archive, "zip")

        models = ["clap.json", "clap_audio_int8.onnx", "clap_text_int8.onnx", "clap_mel.npy", "clap_labels.npz",
                  "clap_tok/merges.txt", "clap_tok/special_tokens_map.json", "clap_tok/tokenizer.json",
                  "clap_tok/tokenizer_config.json", "clap_tok/vocab.json"]
        for m in models:
            src = os.path.join(laid, "models", m)
            dst = os.path.join(served, "models", m)
            if os.path.exists(src):
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(src, dst)
            else:
                write(dst, f"stand-in model part {m}\n".encode())
            row("sound", "models/" + m, "models/" + m, dst)
    finally:
        shutil.rmtree(laid, ignore_errors=True)

    for m in ["beat_this_int8.onnx", "beat_mel.npy"]:
        dst = os.path.join(served, "models", m)
        write(dst, filler(m, 4))
        row("rhythm", "models/" + m, "models/" + m, dst)
    if a.big_mb:
        dst = os.path.join(served, "models", "beat_big.bin")
        with open(dst, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(a.big_mb):
                f.write(block)
        row("rhythm", "models/beat_big.bin", "models/beat_big.bin", dst)

    made = tempfile.mkdtemp(prefix="tw-styles-")
    try:
        styles_tree(made)
        archive = os.path.join(served, "corvel-subs-styles-2001.zip")
        make_zip(archive, tree_entries(made, "subs"))
        row("subs", "subs", "corvel-subs-styles-2001.zip", archive, "zip")
    finally:
        shutil.rmtree(made, ignore_errors=True)

    feed = os.path.join(served, "linux-x64.txt")
    with open(feed, "w") as f:
        f.write("v\t2001\n")
        for r in rows:
            f.write(f"i\t{r['id']}\t{r['path']}\t{r['url']}\t{r['size']}\t{r['sha256']}\t{r['kind']}\n")

    gen = []

    def gen_row(mid, path, rel, file, kind="-"):
        gen.append({"id": mid, "path": path, "url": rel, "size": os.path.getsize(file),
                    "sha256": sha256_of(file), "kind": kind})

    g = os.path.join(served, "musicgen")
    make_zip(os.path.join(g, "python-embed.zip"), [
        ("python", b"#!/bin/sh\necho stand-in python\n", 0o755),
        ("python312.zip", b"stdlib\n"),
        ("a.data/data/skipped.txt", b"no Python root here\n"),
    ])
    gen_row("gen_fast", "musicgen/py/python-embed.ok", "musicgen/python-embed.zip", os.path.join(g, "python-embed.zip"), "x")
    whl = "demo-1.0-py3-none-any.whl"
    make_zip(os.path.join(g, whl), [
        ("demo/__init__.py", b"VALUE = 1\n"),
        ("demo-1.0.dist-info/METADATA", b"Name: demo\n"),
        ("demo-1.0.data/purelib/demo_extra.py", b"EXTRA = 2\n"),
        ("demo-1.0.data/data/share/demo.txt", b"shared data\n"),
        ("demo-1.0.data/scripts/demo", b"#!/bin/sh\n", 0o755),
        ("demo-1.0.data/purelib/../../evil.txt", b"must not be written\n"),
        ("../evil.txt", b"must not be written\n"),
        ("demo/link", b"/etc/passwd", 0o777, True),
    ])
    gen_row("gen_fast", f"musicgen/py/Lib/site-packages/{whl}.ok", f"musicgen/{whl}", os.path.join(g, whl), "x")
    make_zip(os.path.join(g, "acestep-test.zip"), [("acestep/__init__.py", b"# generator\n")])
    gen_row("gen_fast", "musicgen/ace/acestep-test.zip.ok", "musicgen/acestep-test.zip", os.path.join(g, "acestep-test.zip"), "x")
    ckpts = [("gen_fast", "acestep-v15-turbo/config.json", 1), ("gen_fast", "acestep-v15-turbo/model.safetensors", a.model_kb),
             ("gen_normal", "acestep-5Hz-lm-0.6B/config.json", 1), ("gen_normal", "acestep-5Hz-lm-0.6B/model.safetensors", a.model_kb),
             ("gen_best", "acestep-v15-xl-turbo/model-00001-of-00004.safetensors", a.model_kb)]
    for mid, name, kib in ckpts:
        dst = os.path.join(g, "checkpoints", name)
        write(dst, filler(name, kib))
        gen_row(mid, "musicgen/checkpoints/" + name, "musicgen/checkpoints/" + name, dst)
    with open(os.path.join(a.out, "gen.txt"), "w") as f:
        f.write("v\tgen-test\n")
        for r in gen:
            f.write(f"i\t{r['id']}\t{r['path']}\t{r['url']}\t{r['size']}\t{r['sha256']}\t{r['kind']}\n")

    with open(os.path.join(a.out, "rows.json"), "w") as f:
        json.dump(rows + gen, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lays out the stand-in music engine: the model package (acestep, torch) and checkpoint folders
holding small .safetensors files at the names the service checks.

    install.py ACE_DIR [--tiers fast,normal,best]
        the developer layout: ACE_DIR holds the packages and ACE_DIR/checkpoints, ready for
        TW_GEN_PY=<python3> TW_ACE_ROOT=ACE_DIR
    install.py --root ROOT [--tiers ...] [--python PATH]
        the installed layout under a music root: ROOT/py/python (a link to the interpreter),
        ROOT/ace with the packages, ROOT/checkpoints

--tiers names the tiers whose checkpoints are made (default all three; "" for none).

Beside the checkpoints it writes modules_gen.txt (in ACE_DIR, or ROOT): the generation modules
manifest of this layout, every checkpoint file of the three tiers with its size and SHA-256, for
TW_MODULES_GEN_MANIFEST, so that the modules manager counts the made tiers as downloaded. With
--serve DIR, all three tiers' files are also laid out under DIR/musicgen/standin/ (the vendor
stand-in's --modules folder), where the manifest's rows point.
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = {"vae": ["diffusion_pytorch_model.safetensors"],
          "Qwen3-Embedding-0.6B": ["model.safetensors"]}
TIERS = {
    "fast": {"acestep-v15-turbo": ["model.safetensors"]},
    "normal": {"acestep-v15-turbo": ["model.safetensors"],
               "acestep-5Hz-lm-0.6B": ["model.safetensors"]},
    "best": {"acestep-v15-xl-turbo": ["model-%05d-of-00004.safetensors" % i for i in range(1, 5)],
             "acestep-5Hz-lm-0.6B": ["model.safetensors"]},
}


def safetensors_bytes(name):
    header = json.dumps({"__metadata__": {"format": "pt", "standin": name}}).encode()
    header += b" " * (-len(header) % 8)
    return struct.pack("<Q", len(header)) + header


def checkpoint_files(tiers):
    """(folder, file name, bytes) of the checkpoints of the tiers."""
    wanted = {}
    if tiers:
        wanted.update(SHARED)
    for t in tiers:
        wanted.update(TIERS[t])
    for name, files in wanted.items():
        yield name, "config.json", json.dumps({"standin": True, "name": name}).encode()
        for fn in files:
            yield name, fn, safetensors_bytes(name)


def make_checkpoints(folder, tiers):
    for name, fn, data in checkpoint_files(tiers):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        with open(os.path.join(folder, name, fn), "wb") as f:
            f.write(data)


def write_manifest(path, serve):
    """Each file once, in the lowest tier that needs it: fast, then normal, then best."""
    seen = set()
    lines = ["v\tstandin"]
    for tier, mid in (("fast", "gen_fast"), ("normal", "gen_normal"), ("best", "gen_best")):
        for name, fn, data in checkpoint_files([tier]):
            rel = f"checkpoints/{name}/{fn}"
            if rel in seen:
                continue
            seen.add(rel)
            lines.append(f"i\t{mid}\tmusicgen/{rel}\tmusicgen/standin/{rel}\t{len(data)}\t"
                         f"{hashlib.sha256(data).hexdigest()}\t-")
            if serve:
                dst = os.path.join(serve, "musicgen", "standin", rel)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                with open(dst, "wb") as f:
                    f.write(data)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def copy_packages(ace):
    os.makedirs(ace, exist_ok=True)
    for pkg in ("acestep", "torch"):
        dst = os.path.join(ace, pkg)
        shutil.rmtree(dst, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, pkg), dst,
                        ignore=shutil.ignore_patterns("__pycache__"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("ace", nargs="?")
    ap.add_argument("--root")
    ap.add_argument("--tiers", default="fast,normal,best")
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--serve")
    a = ap.parse_args()
    tiers = [t for t in a.tiers.split(",") if t]
    for t in tiers:
        if t not in TIERS:
            ap.error("unknown tier " + t)
    if a.root:
        copy_packages(os.path.join(a.root, "ace"))
        make_checkpoints(os.path.join(a.root, "checkpoints"), tiers)
        py = os.path.join(a.root, "py", "python")
        os.makedirs(os.path.dirname(py), exist_ok=True)
        if os.path.lexists(py):
            os.remove(py)
        os.symlink(os.path.realpath(a.python), py)
        write_manifest(os.path.join(a.root, "modules_gen.txt"), a.serve)
    elif a.ace:
        copy_packages(a.ace)
        make_checkpoints(os.path.join(a.ace, "checkpoints"), tiers)
        write_manifest(os.path.join(a.ace, "modules_gen.txt"), a.serve)
    else:
        ap.error("name ACE_DIR or --root")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds an update of the program for the vendor stand-in, at test time, with Debian's minisign:

    python3 standins/vendor/make_update.py <out> [--version 1.0.28] [--notes TEXT] [--keys DIR]
                                           [--legacy] [--pad-mb N]

<out> is the folder to serve (server.py --updates): the manifest corvel_linux.json (its "url"
holds "{base}", which the server replaces with its own address), the stand-in installer
corvel-setup-<version> and its signature. The key pair lives in --keys (default <out>/keys) and
is made there once; <out>/pubkey.b64 holds the public key in the form of TW_UPDATE_PUBKEY
(standard base64 of the key file's text). --legacy signs with minisign's legacy algorithm (the
bytes themselves, not their BLAKE2b-512 digest); --pad-mb makes the installer that many MiB
(a comment at its end), for the benchmark.

The stand-in installer is the vendor's installer as this machine sees it: a small script that
records its arguments as one JSON line {"args": [...], "pid": N} in installer.log beside itself
and, two seconds later, a second line {"done": true}; it installs nothing.
"""

import argparse
import base64
import json
import os
import stat
import subprocess
import sys

INSTALLER = r'''#!/usr/bin/env python3
# The stand-in of the vendor's installer: records how it was started, then, two seconds later,
# that it would be done. It installs nothing.
import json, os, sys, time
# Started from its opened file, the script is named /dev/fd/N: the real path is behind that link.
log = os.path.join(os.path.dirname(os.path.realpath(__file__)), "installer.log")
with open(log, "a", encoding="utf-8") as f:
    f.write(json.dumps({"args": sys.argv[1:], "pid": os.getpid()}) + "\n")
time.sleep(2)
with open(log, "a", encoding="utf-8") as f:
    f.write(json.dumps({"done": True}) + "\n")
'''


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--version", default="1.0.28")
    ap.add_argument("--notes", default="Быстрее поиск звуков\nИсправлен перенос в DaVinci")
    ap.add_argument("--keys")
    ap.add_argument("--legacy", action="store_true")
    ap.add_argument("--pad-mb", type=int, default=0)
    a = ap.parse_args()

    os.makedirs(a.out, exist_ok=True)
    keys = a.keys or os.path.join(a.out, "keys")
    os.makedirs(keys, exist_ok=True)
    pub, sec = os.path.join(keys, "update.pub"), os.path.join(keys, "update.key")
    if not (os.path.exists(pub) and os.path.exists(sec)):
        minisign("-G", "-f", "-W", "-p", pub, "-s", sec)
    with open(pub, "rb") as f:
        pub_b64 = base64.b64encode(f.read()).decode()
    with open(os.path.join(a.out, "pubkey.b64"), "w") as f:
        f.write(pub_b64)

    name = f"corvel-setup-{a.version}"
    path = os.path.join(a.out, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(INSTALLER)
        if a.pad_mb:
            line = "#" + "x" * 1023 + "\n"
            f.write(line * (a.pad_mb * 1024))
    os.chmod(path, os.stat(path).st_mode & ~(stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH))
    sig = path + ".minisig"
    minisign("-S", *(["-l"] if a.legacy else []), "-s", sec, "-m", path, "-x", sig,
             "-t", f"Tarnwick Corvel {a.version}")
    with open(sig, "rb") as f:
        sig_b64 = base64.b64encode(f.read()).decode()

    manifest = {"version": a.version, "notes": a.notes, "url": "{base}/updates/" + name, "signature": sig_b64}
    tmp = os.path.join(a.out, "corvel_linux.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    os.replace(tmp, os.path.join(a.out, "corvel_linux.json"))
    print(json.dumps({"installer": name, "pubkey": pub_b64, "signature": sig_b64}))


if __name__ == "__main__":
    sys.exit(main())

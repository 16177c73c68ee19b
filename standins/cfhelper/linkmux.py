#!/usr/bin/env python3
"""The link downloader's mux engine as the helper engine's layout carries it: the work is built
into the executable two folders up, so this script only hands its arguments to `cfhelper linkmux`.
Run from the source tree (the program's development default with TW_LINK_PY), it hands them to
$CFHELPER_BIN, else to the build tree's engine."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
exe = os.path.normpath(os.path.join(here, "..", "..", "cfhelper"))
if not os.access(exe, os.X_OK):
    repo = os.path.normpath(os.path.join(here, "..", ".."))
    exe = os.environ.get("CFHELPER_BIN") or os.path.join(
        repo, os.environ.get("TW_BUILD_DIR", "build"), "standins", "cfhelper", "cfhelper")
if not os.access(exe, os.X_OK):
    print("ERR the helper engine is not built", flush=True)
    sys.exit(1)
os.execv(exe, [exe, "linkmux", *sys.argv[1:]])

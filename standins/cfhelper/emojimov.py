#!/usr/bin/env python3
"""The emoji renderer as the helper engine's layout carries it: the rendering is built into the
executable two folders up, so this script only hands its arguments to `cfhelper emoji`. Run from
the source tree (the program's development override), it hands them to $CFHELPER_BIN, else to
the build tree's engine."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
exe = os.path.normpath(os.path.join(here, "..", "..", "cfhelper"))
if not os.access(exe, os.X_OK):
    repo = os.path.normpath(os.path.join(here, "..", ".."))
    exe = os.environ.get("CFHELPER_BIN") or os.path.join(
        repo, os.environ.get("TW_BUILD_DIR", "build"), "standins", "cfhelper", "cfhelper")
if not os.access(exe, os.X_OK):
    print("ERR no_engine: the helper engine is not built", flush=True)
    sys.exit(1)
os.execv(exe, [exe, "emoji", *sys.argv[1:]])

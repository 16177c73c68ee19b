#!/usr/bin/env python3
"""The link downloader's mux engine, as the helper engine's layout carries it: the work is built
into the executable two folders up, so this script only hands its arguments to `cfhelper linkmux`.
CFHELPER_BIN names another executable (a developer's build tree)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
exe = os.environ.get("CFHELPER_BIN") or os.path.normpath(os.path.join(here, "..", "..", "cfhelper"))
os.execv(exe, [exe, "linkmux", *sys.argv[1:]])

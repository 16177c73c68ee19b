#!/usr/bin/env python3
"""The preview service of the helper engine, as its layout carries it: the service is built into the
executable two folders up, so this script only hands its standard streams to `cfhelper fprev`."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
exe = os.path.normpath(os.path.join(here, "..", "..", "cfhelper"))
os.execv(exe, [exe, "fprev", *sys.argv[1:]])

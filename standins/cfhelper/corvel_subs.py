#!/usr/bin/env python3
"""The subtitle part of the helper engine, as its layout carries it: the stages themselves are built
into the executable two folders up, so this script only hands its arguments to `cfhelper subs`."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
exe = os.path.normpath(os.path.join(here, "..", "..", "cfhelper"))
os.execv(exe, [exe, "subs", *sys.argv[1:]])

#!/usr/bin/python3
# The downloader of the tools stand-in's release: Debian's yt-dlp, given the same command line
# without the two options its version does not know (--js-runtimes, --progress-delta, each with
# its value), with the stand-in's own site extractor (plugins/: the watch pages of the media
# folder) on its path. With TW_YTDLP_RUNS set, each run appends its arguments there as one JSON
# line.
import json
import os
import sys
import time

YTDLP = "@YTDLP@"
PLUGINS = "@PLUGINS@"
DROP = {"--js-runtimes", "--progress-delta"}

args = sys.argv[1:]
kept = []
i = 0
while i < len(args):
    if args[i] in DROP:
        i += 2
        continue
    kept.append(args[i])
    i += 1
log = os.environ.get("TW_YTDLP_RUNS")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"args": args, "at": time.time()}) + "\n")
os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (PLUGINS, os.environ.get("PYTHONPATH")) if p)
os.execv(YTDLP, [YTDLP] + kept)

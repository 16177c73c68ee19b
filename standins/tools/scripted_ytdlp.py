#!/usr/bin/python3
# A scripted downloader for tests: what it prints depends on the link's last path segment.
#   fail-<class>   the error line of that failure class on standard error, exit code 1
#   bot            refuses as a bot unless --cookies-from-browser names a browser
#   playlist, live, upcoming   a dump of a playlist, a live stream, an upcoming stream
#   slow           prints nothing for a long time (a probe that does not answer)
#   anything else  a dump with two video formats and one sound format
# --version prints 2023.03.04. With TW_YTDLP_RUNS set, each run appends its arguments there.
import json
import os
import sys
import time

LINES = {
    "age": "ERROR: [youtube] x1: Sign in to confirm your age. This video may be inappropriate for some users.",
    "bot": "ERROR: [youtube] x1: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies",
    "private": "ERROR: [youtube] x1: Private video. Sign in if you've been granted access to this video",
    "login": "ERROR: [instagram] x1: Requested content is not available, rate-limit reached or login required",
    "drm": "ERROR: [generic] x1: The requested site is known to use DRM protection.",
    "geo": "ERROR: [vk] x1: The uploader has not made this video available in your country.",
    "unsupported": "ERROR: Unsupported URL: https://example.org/page",
    "live": "ERROR: [youtube] x1: This live event will begin in 3 hours.",
    "disk": "ERROR: unable to write data: [Errno 28] No space left on device",
    "unavailable": "ERROR: [youtube] x1: Video unavailable. This video has been removed by the uploader",
    "network": "ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
    "unknown": "ERROR: [generic] x1: something odd at https://cdn.example.org/v/77 id 12345678 (code 7)",
}

args = sys.argv[1:]
log = os.environ.get("TW_YTDLP_RUNS")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"args": args, "at": time.time()}) + "\n")
if "--version" in args:
    print("2023.03.04")
    sys.exit(0)
link = args[-1] if args else ""
last = link.rstrip("/").rsplit("/", 1)[-1]
browser = args[args.index("--cookies-from-browser") + 1] if "--cookies-from-browser" in args else None


def dump(**extra):
    d = {
        "id": "x1", "title": "Тестовый ролик", "channel": "", "uploader": "Студия", "duration": 12,
        "extractor_key": "Youtube", "webpage_url": link,
        "formats": [
            {"format_id": "140", "ext": "m4a", "acodec": "mp4a.40.2", "vcodec": "none", "abr": 129.5,
             "filesize": 200000, "url": "http://127.0.0.1:9/a", "protocol": "https"},
            {"format_id": "137", "ext": "mp4", "vcodec": "avc1.640028", "acodec": "none", "height": 1080,
             "width": 1920, "fps": 30, "filesize": 3000000, "url": "http://127.0.0.1:9/v1", "protocol": "https"},
            {"format_id": "248", "ext": "webm", "vcodec": "vp9", "acodec": "none", "height": 720, "width": 1280,
             "fps": 60, "filesize": 1000000, "url": "http://127.0.0.1:9/v2", "protocol": "https"},
        ],
    }
    d.update(extra)
    print(json.dumps(d, ensure_ascii=False))
    sys.exit(0)


if last.startswith("fail-"):
    print("WARNING: [generic] Falling back on generic information extractor", file=sys.stderr)
    print(LINES.get(last[5:], "ERROR: nothing"), file=sys.stderr)
    sys.exit(1)
if last == "bot" and not browser:
    print(LINES["bot"], file=sys.stderr)
    sys.exit(1)
if last == "playlist":
    print(json.dumps({"_type": "playlist", "id": "p1", "entries": []}))
    sys.exit(0)
if last == "live":
    dump(is_live=True, live_status="is_live")
if last == "upcoming":
    dump(live_status="is_upcoming")
if last == "slow":
    time.sleep(600)
dump()

"""The server's music search by meaning, as the stand-in answers it from
fixtures/cutfold_search.json: "text" finds the tracks that share a word stem with "q" (the AI
pick, "deep": 1, adds each track's reason), "similar" the tracks listed as sounding like "file".
The answer is text: "OK" and one line a hit (file key, score, reason, separated by tabs), or
"ERR|<text>" for a request it cannot read."""

import json
import os


def answer(req, route):
    try:
        body = json.loads(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return 200, "text/plain; charset=utf-8", b"ERR|bad_request"
    if not isinstance(body, dict):
        return 200, "text/plain; charset=utf-8", b"ERR|bad_request"
    with open(os.path.join(req.server.fixtures, route.get("fixture", "cutfold_search.json")),
              encoding="utf-8") as f:
        tracks = json.load(f)["tracks"]
    mode = body.get("mode")
    deep = body.get("deep") == 1
    hits = []
    if mode == "text":
        q = str(body.get("q", "")).lower()
        for t in tracks:
            matched = sum(1 for w in t["words"] if w in q)
            if matched:
                hits.append((t["file"], min(1.0, 0.5 + 0.1 * matched), t["reason"] if deep else ""))
        hits.sort(key=lambda h: -h[1])
    elif mode == "similar":
        me = next((t for t in tracks if t["file"] == body.get("file")), None)
        if me is None:
            return 200, "text/plain; charset=utf-8", b"ERR|unknown_file"
        hits = [(f, round(0.9 - 0.1 * i, 2), "") for i, f in enumerate(me["like"])]
    else:
        return 200, "text/plain; charset=utf-8", b"ERR|bad_mode"
    lines = ["OK"] + ["%s\t%s\t%s" % h for h in hits]
    return 200, "text/plain; charset=utf-8", ("\n".join(lines) + "\n").encode("utf-8")

"""The server's phrase service for subtitles: POST /api_cutfold_phrases.php {token, lang, words:
[{w, t, e}]} answers {ok, events: [{l1, acc, l3}]}, the words grouped into phrases with their key
words. Without a token it answers 401 {"ok": false, "error": "no_account"}."""

import json

# Words that never carry a phrase's weight: the key word is another one when there is one.
STOP_WORDS = set("a an and are as at be but by for from had has have he her his i in is it its me my "
                 "of on or our she so that the their them then there they this to was we were what "
                 "when which who will with you your".split())


def split_phrases(words):
    """A new phrase after a pause of 0.45 s or at 5 words or 28 characters; the key word is the
    longest word that is not a stop word (else the longest)."""
    groups, cur, chars = [], [], 0
    for i, w in enumerate(words):
        if cur:
            pause = float(w.get("t", 0)) - float(words[i - 1].get("e", 0)) > 0.45
            if pause or len(cur) >= 5 or chars + 1 + len(w.get("w", "")) > 28:
                groups.append(cur)
                cur, chars = [], 0
        chars += (1 if cur else 0) + len(w.get("w", ""))
        cur.append(i)
    if cur:
        groups.append(cur)
    events = []
    for g in groups:
        def weight(i):
            text = words[i].get("w", "")
            return (text.lower() not in STOP_WORDS, len(text), -i)
        k = max(g, key=weight)
        events.append({"l1": [g[0], k - 1] if k > g[0] else None, "acc": [k, k],
                       "l3": [k + 1, g[-1]] if k < g[-1] else None})
    return events


def answer(req, route):
    try:
        body = json.loads(req.body or b"{}")
    except ValueError:
        return 400, "application/json", b'{"ok":false,"error":"json"}'
    if not isinstance(body, dict) or not body.get("token"):
        return 401, "application/json", b'{"ok":false,"error":"no_account"}'
    words = body.get("words")
    if not isinstance(words, list) or not all(isinstance(w, dict) for w in words):
        return 400, "application/json", b'{"ok":false,"error":"words"}'
    out = {"ok": True, "events": split_phrases(words)}
    return 200, "application/json", json.dumps(out).encode("utf-8")

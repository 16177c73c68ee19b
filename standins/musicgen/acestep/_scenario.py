"""What the stand-in model does, from $MUSICGEN_STANDIN: a JSON object, or the path of a file
holding one, read again at every call so a test can change it while the service runs.

    {"card": {"name": "NVIDIA GeForce RTX 3060", "total": 12288, "free": 8123},  # MiB; null: none
     "dit_fail": "text",   # the DiT handler's initialize answers (text, False)
     "lm_fail": "text",    # the LM handler's initialize answers (text, False)
     "gen_fail": "text",   # generate_music answers success False with this error
     "no_audio": true,     # generate_music succeeds with no audio
     "raise": "text",      # generate_music raises RuntimeError(text)
     "step_ms": 0,         # pause at each progress step
     "exit": 3,            # the process exits with this status in the middle of a generation
     "noise": "text",      # printed to standard output by the model code
     "calls": "path"}      # every call is appended there as one JSON line

Without the variable: the card above, and every call succeeds.
"""

import json
import os

DEFAULT_CARD = {"name": "NVIDIA GeForce RTX 3060", "total": 12288, "free": 8123}


def get():
    raw = os.environ.get("MUSICGEN_STANDIN", "").strip()
    if not raw:
        return {}
    if not raw.startswith("{"):
        try:
            with open(raw, encoding="utf-8") as f:
                raw = f.read()
        except OSError:
            return {}
    try:
        sc = json.loads(raw)
    except ValueError:
        return {}
    return sc if isinstance(sc, dict) else {}


def card():
    sc = get()
    return sc["card"] if "card" in sc else DEFAULT_CARD


def note(call, **fields):
    path = get().get("calls")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps({"call": call, **fields}, ensure_ascii=False, default=str) + "\n")

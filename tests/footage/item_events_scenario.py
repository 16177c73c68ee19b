"""The footage-items events of a first scan through --stdio: 801 clips give events of 400, 400
and 1 items, every item once, each in the page form that footage_items replies (the same keys in
the same order, the same values), and the scan's end state after the last of them."""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from checks import check  # noqa: E402


def main(binary):
    home = tempfile.mkdtemp(prefix="tw-footage-events-")
    try:
        lib = os.path.join(home, "lib")
        for i in range(801):
            d = os.path.join(lib, f"set{i % 3}", "Ночь" if i % 2 else "day")
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, f"clip \"{i:03}\".mp4"), "wb") as f:
                f.write(b"x" * (1 + i % 7))
        p = Program(binary, fresh_env(os.path.join(home, "home")))
        try:
            mark = p.mark()
            p.call("footage_add_source", {"path": lib})
            p.wait_event("footage-state", lambda s: not s["scanning"] and s["total"] == 801, since=mark, timeout=60)
            events = p.events_named("footage-items", mark)
            check([len(e["items"]) for e in events] == [400, 400, 1], f"event sizes {[len(e['items']) for e in events]}")
            sent = [it for e in events for it in e["items"]]
            listed = {it["id"]: it for it in p.call("footage_items")}
            check(len({it["id"] for it in sent}) == 801 and set(listed) == {it["id"] for it in sent}, "every item once")
            for it in sent:
                check(list(it.items()) == list(listed[it["id"]].items()), f"the page form of {it['path']}: {it}")
            state = [i for i, e in enumerate(p.events[mark:]) if e["event"] == "footage-state" and not e["payload"]["scanning"]]
            last_items = max(i for i, e in enumerate(p.events[mark:]) if e["event"] == "footage-items")
            check(state and state[-1] > last_items, "the end state comes after the items")
        finally:
            p.kill()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("item events: ok")


if __name__ == "__main__":
    main(sys.argv[1])

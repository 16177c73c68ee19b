"""The music generation service script, driven over its JSON lines with the stand-in model
package: the card probe, tiers and checkpoints, generation with its names and sidecars, progress
lines, failures, and lines that are no requests."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "src", "music", "service", "twgen_serve.py")
INSTALL = os.path.join(REPO, "standins", "musicgen", "install.py")
NIGHT = "Ночной город"


class Service:
    """One service process over a stand-in engine folder."""

    def __init__(self, ace, scenario=None, env=None):
        self.scenario_path = os.path.join(ace, "scenario.json")
        self.calls_path = os.path.join(ace, "calls.jsonl")
        self.set_scenario(scenario or {})
        e = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
        e.update(TW_ACE_ROOT=ace, ACESTEP_CHECKPOINTS_DIR=os.path.join(ace, "checkpoints"),
                 PYTHONUTF8="1", PYTHONIOENCODING="utf-8", MUSICGEN_STANDIN=self.scenario_path)
        e.update(env or {})
        self.err = open(os.path.join(ace, "service.log"), "wb")
        self.p = subprocess.Popen([sys.executable, SCRIPT], cwd=ace, env=e, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self.err)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1
        self.events = []
        assert self.line() == {"ev": "ready"}

    def set_scenario(self, sc):
        sc = dict(sc)
        sc["calls"] = self.calls_path
        with open(self.scenario_path, "w", encoding="utf-8") as f:
            json.dump(sc, f)

    def _read(self):
        for raw in self.p.stdout:
            self.lines.put(raw)
        self.lines.put(None)

    def line(self, timeout=30):
        raw = self.lines.get(timeout=timeout)
        if raw is None:
            raise EOFError("the service ended")
        return json.loads(raw.decode("utf-8"))

    def send_raw(self, text):
        self.p.stdin.write(text.encode("utf-8"))
        self.p.stdin.flush()

    def request(self, cmd, **fields):
        rid = self.next_id
        self.next_id += 1
        self.send_raw(json.dumps({"cmd": cmd, **fields, "id": rid}, ensure_ascii=False) + "\n")
        self.events = []
        while True:
            m = self.line()
            if m.get("ev") == "progress":
                self.events.append(m)
                continue
            assert m.get("id") == rid, m
            return m

    def calls(self, kind):
        try:
            with open(self.calls_path, encoding="utf-8") as f:
                return [c for c in map(json.loads, f) if c["call"] == kind]
        except FileNotFoundError:
            return []

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.p.stdout.close()
        self.err.close()


def engine(tiers="fast,normal,best"):
    ace = tempfile.mkdtemp(prefix="tw-musicgen-")
    subprocess.run([sys.executable, INSTALL, ace, "--tiers", tiers], check=True)
    return ace


class Probe(unittest.TestCase):
    def setUp(self):
        self.ace = engine("fast")
        self.addCleanup(shutil.rmtree, self.ace, True)

    def probe(self, card):
        s = Service(self.ace, {"card": card})
        try:
            return s.request("probe")
        finally:
            s.close()

    def test_card_and_tiers(self):
        gib = 1024
        cases = [
            ({"name": "NVIDIA GeForce RTX 4070", "total": 11.5 * gib, "free": 9 * gib}, "RTX 4070", 11.5, "best"),
            ({"name": "NVIDIA GeForce RTX 3060", "total": 11.4 * gib, "free": 2 * gib}, "RTX 3060", 11.4, "normal"),
            ({"name": "NVIDIA RTX A2000", "total": 7.5 * gib, "free": 7 * gib}, "NVIDIA RTX A2000", 7.5, "normal"),
            ({"name": "NVIDIA GeForce GTX 1650", "total": 3.5 * gib, "free": 3 * gib}, "GTX 1650", 3.5, "fast"),
            ({"name": "NVIDIA GeForce GT 1030", "total": 3.4 * gib, "free": 1 * gib}, "GT 1030", 3.4, ""),
        ]
        for card, name, vram, tier in cases:
            with self.subTest(name=name):
                r = self.probe(card)
                self.assertEqual(list(r), ["id", "ok", "gpu", "vram", "free", "tier", "need", "have"])
                self.assertEqual((r["ok"], r["gpu"], r["vram"], r["tier"]), (True, name, vram, tier))
                self.assertEqual(r["free"], round(card["free"] / gib, 1))

    def test_no_device_still_reports_checkpoints(self):
        os.makedirs(os.path.join(self.ace, "checkpoints", "acestep-5Hz-lm-0.6B"))  # empty: missing
        r = self.probe(None)
        self.assertEqual((r["gpu"], r["vram"], r["free"], r["tier"]), ("", 0.0, 0.0, ""))
        self.assertEqual(r["need"], {"fast": 4, "normal": 8, "best": 12})
        self.assertEqual(r["have"], {"fast": True, "normal": False, "best": False})


class Generate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ace = engine("fast,normal")
        cls.out = os.path.join(cls.ace, "Созданная музыка")
        cls.s = Service(cls.ace)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        shutil.rmtree(cls.ace, True)

    def setUp(self):
        shutil.rmtree(self.out, True)
        self.s.set_scenario({})

    def gen(self, **fields):
        req = {"caption": "calm piano", "duration": 2, "quality": "fast", "out": self.out,
               "name": NIGHT, "tag": "g1", "variants": 1, "bpm": 120, "fade_out": 0.5}
        req.update(fields)
        return self.s.request("generate", **{k: v for k, v in req.items() if v is not ...})

    def names(self, reply):
        return [os.path.basename(p) for p in reply["paths"]]

    def sidecar(self, path):
        with open(path + ".json", encoding="utf-8") as f:
            return json.load(f)

    def test_three_variants_with_sidecars(self):
        r = self.gen(variants=3, caption="x" * 600)
        self.assertTrue(r["ok"], r)
        self.assertEqual(list(r), ["id", "ok", "paths", "path", "secs"])
        self.assertEqual(self.names(r), [NIGHT + ".flac", NIGHT + " 2.flac", NIGHT + " 3.flac"])
        self.assertEqual(r["path"], r["paths"][0])
        self.assertIsInstance(r["secs"], float)
        seeds = set()
        for p in r["paths"]:
            side = self.sidecar(p)
            self.assertEqual(list(side), ["caption", "duration", "quality", "bpm", "seed", "made"])
            self.assertEqual((side["caption"], side["duration"], side["quality"], side["bpm"]),
                             ("x" * 600, 2, "fast", 120))
            self.assertRegex(side["made"], r"^\d{4}-\d\d-\d\d \d\d:\d\d$")
            seeds.add(side["seed"])
        self.assertEqual(len(seeds), 3)
        params = self.s.calls("generate")[-1]["params"]
        self.assertEqual(len(params["caption"]), 500)
        self.assertFalse(os.path.exists(os.path.join(self.out, "_tmp")))

    def test_names_count_up_past_earlier_files(self):
        first = self.gen()
        second = self.gen()
        self.assertEqual(self.names(first) + self.names(second), [NIGHT + ".flac", NIGHT + " 2.flac"])
        third = self.gen(variants=3)
        self.assertEqual(self.names(third), [NIGHT + " %d.flac" % n for n in (3, 4, 5)])

    def test_request_fields_and_defaults(self):
        cases = [
            # (fields, tracks, tier in the sidecar, name stem)
            ({"variants": 5}, 3, "fast", NIGHT),
            ({"variants": 0}, 1, "fast", NIGHT),
            ({"quality": "ultra"}, 1, "fast", NIGHT),
            ({"name": "   "}, 1, "fast", "Tarnwick track"),
            ({"name": "  " + "я" * 70 + "  "}, 1, "fast", "я" * 60),
        ]
        for fields, count, tier, stem in cases:
            with self.subTest(fields=fields):
                shutil.rmtree(self.out, True)
                r = self.gen(**fields)
                self.assertTrue(r["ok"], r)
                self.assertEqual(len(r["paths"]), count)
                self.assertEqual(self.names(r)[0], stem + ".flac")
                self.assertEqual(self.sidecar(r["path"])["quality"], tier)

    def test_missing_fields_take_their_defaults(self):
        r = self.s.request("generate", out=self.out)
        self.assertTrue(r["ok"], r)
        self.assertEqual(self.names(r), ["Tarnwick track.flac"])
        side = self.sidecar(r["path"])
        self.assertEqual((side["caption"], side["duration"], side["bpm"]), (None, None, None))
        params = self.s.calls("generate")[-1]["params"]
        self.assertEqual((params["caption"], params["duration"], params["bpm"], params["seed"]),
                         ("", 60.0, None, -1))
        self.assertEqual(self.s.events[-1]["tag"], None)

    def test_parameters_follow_the_tier(self):
        self.gen(quality="normal")
        p = self.s.calls("generate")[-1]["params"]
        self.assertEqual((p["lyrics"], p["instrumental"], p["inference_steps"], p["shift"],
                          p["guidance_scale"], p["bpm"], p["fade_out_duration"]),
                         ("[Instrumental]", True, 8, 3.0, 7.0, 120, 0.5))
        self.assertTrue(all(p[k] for k in ("thinking", "use_cot_caption", "use_cot_metas", "use_cot_language")))
        self.gen(quality="fast")
        p = self.s.calls("generate")[-1]["params"]
        self.assertFalse(any(p[k] for k in ("thinking", "use_cot_caption", "use_cot_metas", "use_cot_language")))

    def test_progress_and_loading(self):
        self.s.request("unload")
        self.gen(quality="normal", tag="job-a")
        self.assertEqual(self.s.events[0]["stage"], "load")
        self.gen(quality="normal", tag="job-b")
        ev = self.s.events
        self.assertTrue(ev)
        self.assertFalse([e for e in ev if e["stage"] == "load"])
        self.assertTrue(all(list(e) == ["ev", "id", "tag", "pct", "stage"] for e in ev))
        self.assertTrue(all(e["tag"] == "job-b" and e["id"] == self.s.next_id - 1 for e in ev))
        pcts = [e["pct"] for e in ev]
        self.assertEqual((pcts[0], pcts[-1]), (10, 95))
        self.assertEqual(pcts, sorted(pcts))
        self.gen(quality="fast", tag="job-c")
        self.assertEqual(self.s.events[0], {"ev": "progress", "id": self.s.next_id - 1,
                                            "tag": "job-c", "pct": 5, "stage": "load"})

    def test_failures_are_replies(self):
        long = "CUDA error: out of memory " + "y" * 400
        cases = [
            ({"dit_fail": "no weights"}, "fast", "DiT: no weights"),
            ({"lm_fail": "bad tokenizer"}, "normal", "LM: bad tokenizer"),
            ({"gen_fail": "diffusion diverged"}, "fast", "diffusion diverged"),
            ({"no_audio": True}, "fast", "нет звука"),
            ({"raise": long}, "fast", long[:300]),
        ]
        for scenario, tier, error in cases:
            with self.subTest(error=error[:20]):
                self.s.request("unload")
                self.s.set_scenario(scenario)
                r = self.gen(quality=tier)
                self.assertEqual(r, {"id": r["id"], "ok": False, "error": error})
        self.s.set_scenario({})
        self.assertTrue(self.gen()["ok"])  # the service goes on

    def test_missing_tier(self):
        r = self.gen(quality="best")
        self.assertEqual((r["ok"], r["error"]), (False, "model_missing:best"))
        self.assertFalse([e for e in self.s.events if e["stage"] == "load"])

    def test_offload_follows_the_card(self):
        cases = [(12288, False), (8192, True)]
        for total, offload in cases:
            with self.subTest(total=total):
                self.s.request("unload")
                self.s.set_scenario({"card": {"name": "NVIDIA GeForce RTX", "total": total, "free": total}})
                self.assertTrue(self.gen()["ok"])
                init = self.s.calls("dit_init")[-1]
                self.assertEqual((init["config_path"], init["offload_to_cpu"], init["offload_dit_to_cpu"],
                                  init["quantization"], init["device"], init["project_root"]),
                                 ("acestep-v15-turbo", offload, False, None, "auto", self.ace))

    def test_model_output_stays_off_the_reply_channel(self):
        self.s.set_scenario({"noise": "{\"id\": 999, \"ok\": true}"})
        self.assertTrue(self.gen()["ok"])
        self.s.err.flush()
        with open(os.path.join(self.ace, "service.log"), encoding="utf-8") as f:
            self.assertIn('{"id": 999, "ok": true}', f.read())


class Lines(unittest.TestCase):
    def setUp(self):
        self.ace = engine("")
        self.addCleanup(shutil.rmtree, self.ace, True)
        self.s = Service(self.ace)
        self.addCleanup(self.s.close)

    def test_lines_that_are_no_requests(self):
        self.s.send_raw("[1, 2, 3]\nnot json\n\"text\"\n")
        self.s.p.stdin.write(b"\xff\xfe{\n")
        self.s.p.stdin.flush()
        r = self.s.request("unload")
        self.assertEqual(r, {"id": 1, "ok": True})
        self.assertEqual(self.s.request("dance"), {"id": 2, "ok": False, "error": "unknown cmd"})
        self.s.send_raw('{"cmd": "probe"}\n')
        m = self.s.line()
        self.assertEqual((m["id"], m["ok"], m["gpu"]), (None, True, "RTX 3060"))

    def test_ends_with_its_input(self):
        self.s.p.stdin.close()
        self.assertEqual(self.s.p.wait(10), 0)


if __name__ == "__main__":
    unittest.main()

"""Tarnwick music generation service.

Reads requests as JSON lines on standard input and answers each with one JSON line on standard
output, in order: "probe" (the graphics card and which quality tiers are present), "generate"
(instrumental tracks as FLAC files with JSON sidecars) and "unload". Progress of a generation
goes out as {"ev": "progress", ...} lines. The models of one tier stay loaded between requests.
Anything the model code prints goes to standard error, the service log.
"""

import gc
import json
import os
import shutil
import sys
import threading
import time
from datetime import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
ACE = os.environ.get("TW_ACE_ROOT") or HERE
CHECKPOINTS = os.environ.get("ACESTEP_CHECKPOINTS_DIR") or os.path.join(ACE, "checkpoints")
if ACE not in sys.path:
    sys.path.insert(0, ACE)

QUALITY = {
    "fast": {"dit": "acestep-v15-turbo", "lm": "none", "quant": None, "dit_cpu": False},
    "normal": {"dit": "acestep-v15-turbo", "lm": "acestep-5Hz-lm-0.6B", "quant": None,
               "dit_cpu": False},
    "best": {"dit": "acestep-v15-xl-turbo", "lm": "acestep-5Hz-lm-0.6B",
             "quant": "int8_weight_only", "dit_cpu": True},
}
NEED = {"fast": 4, "normal": 8, "best": 12}
SHARED = ["vae", "Qwen3-Embedding-0.6B"]

_out = None
_out_lock = threading.Lock()
_loaded = {"tier": None, "dit": None, "lm": None}
_tags = {}


class Failure(Exception):
    pass


def write(obj):
    line = json.dumps(obj, ensure_ascii=False) + "\n"
    with _out_lock:
        _out.write(line)
        _out.flush()


def _key(rid):
    return json.dumps(rid, sort_keys=True)


def progress(rid, pct, stage):
    write({"ev": "progress", "id": rid, "tag": _tags.get(_key(rid)), "pct": pct, "stage": stage})


def present(name):
    """A checkpoint is there when its folder directly holds a .safetensors file."""
    try:
        with os.scandir(os.path.join(CHECKPOINTS, name)) as it:
            return any(e.name.endswith(".safetensors") and e.is_file() for e in it)
    except OSError:
        return False


def needed(tier):
    q = QUALITY[tier]
    names = [q["dit"]] + SHARED
    if q["lm"] != "none":
        names.append(q["lm"])
    return names


def has_tier(tier):
    return all(present(n) for n in needed(tier))


def device():
    """(name, total GiB, free GiB) of device 0; ("", 0.0, 0.0) without a CUDA device."""
    import torch
    if not torch.cuda.is_available():
        return "", 0.0, 0.0
    free, total = torch.cuda.mem_get_info(0)
    name = torch.cuda.get_device_name(0).replace("NVIDIA GeForce ", "")
    return name, round(total / 1024 ** 3, 1), round(free / 1024 ** 3, 1)


def empty_cache(only_with_device=False):
    try:
        import torch
        if not only_with_device or torch.cuda.is_available():
            torch.cuda.empty_cache()
    except Exception:
        pass


def cmd_probe(req):
    gpu, vram, free = device()
    tier = next((t for t in ("best", "normal", "fast") if NEED[t] - 0.5 <= vram), "")
    return {"gpu": gpu, "vram": vram, "free": free, "tier": tier, "need": dict(NEED),
            "have": {t: has_tier(t) for t in ("fast", "normal", "best")}}


def unload():
    _loaded.update(tier=None, dit=None, lm=None)
    gc.collect()
    empty_cache(only_with_device=True)


def load(tier, rid):
    if _loaded["tier"] == tier:
        return
    unload()
    if not has_tier(tier):
        raise Failure("model_missing:" + tier)
    progress(rid, 5, "load")
    q = QUALITY[tier]
    try:
        _, total, _ = device()
    except Exception:
        total = 0.0
    from acestep.handler import AceStepHandler
    dit = AceStepHandler()
    msg, ok = dit.initialize_service(project_root=ACE, config_path=q["dit"], device="auto",
                                     offload_to_cpu=q["dit_cpu"] or total < 10,
                                     offload_dit_to_cpu=q["dit_cpu"], quantization=q["quant"])
    if not ok:
        raise Failure("DiT: " + str(msg))
    from acestep.llm_inference import LLMHandler
    lm = LLMHandler()
    if q["lm"] != "none":
        msg, ok = lm.initialize(checkpoint_dir=CHECKPOINTS, lm_model_path=q["lm"], backend="pt",
                                device="auto", offload_to_cpu=True)
        if not ok:
            raise Failure("LM: " + str(msg))
    _loaded.update(tier=tier, dit=dit, lm=lm)


def free_name(folder, name):
    target = os.path.join(folder, name + ".flac")
    n = 2
    while os.path.exists(target):
        target = os.path.join(folder, "%s %d.flac" % (name, n))
        n += 1
    return target


def cmd_generate(req):
    rid = req.get("id")
    tier = req.get("quality") if req.get("quality") in QUALITY else "fast"
    _tags[_key(rid)] = req.get("tag") or None
    started = time.time()
    try:
        load(tier, rid)
        has_lm = QUALITY[tier]["lm"] != "none"
        from acestep.inference import GenerationConfig, GenerationParams, generate_music
        variants = min(3, max(1, int(req.get("variants") or 1)))
        params = GenerationParams(
            caption=str(req.get("caption") or "")[:500],
            lyrics="[Instrumental]",
            instrumental=True,
            bpm=int(req["bpm"]) if req.get("bpm") else None,
            duration=float(req.get("duration") or 60),
            fade_in_duration=float(req.get("fade_in") or 0),
            fade_out_duration=float(req.get("fade_out") or 0),
            thinking=has_lm,
            use_cot_caption=has_lm,
            use_cot_metas=has_lm,
            use_cot_language=has_lm,
            inference_steps=8 if "turbo" in QUALITY[tier]["dit"] else 50,
            shift=3.0,
            guidance_scale=7.0,
            seed=int(req.get("seed") or -1),
        )
        config = GenerationConfig(batch_size=variants, audio_format="flac")
        out = req.get("out") or os.path.join(ACE, "out")
        os.makedirs(out, exist_ok=True)
        scratch = os.path.join(out, "_tmp")
        os.makedirs(scratch, exist_ok=True)

        def on_progress(value, *args, **kwargs):
            try:
                progress(rid, int(10 + 85 * float(value)), "gen")
            except Exception:
                pass

        result = generate_music(_loaded["dit"], _loaded["lm"], params, config, save_dir=scratch,
                                progress=on_progress)
        gc.collect()
        empty_cache()
        audios = getattr(result, "audios", None) or []
        if not getattr(result, "success", False) or not audios:
            raise Failure(getattr(result, "error", None) or "нет звука")
        name = str(req.get("name") or "").strip()[:60] or "Tarnwick track"
        paths = []
        for audio in audios:
            target = free_name(out, name)
            shutil.move(audio["path"], target)
            side = {"caption": req.get("caption"), "duration": req.get("duration"),
                    "quality": tier, "bpm": req.get("bpm"),
                    "seed": (audio.get("params") or {}).get("seed"),
                    "made": datetime.now().strftime("%Y-%m-%d %H:%M")}
            with open(target + ".json", "w", encoding="utf-8") as f:
                json.dump(side, f, ensure_ascii=False)
            paths.append(target)
        shutil.rmtree(scratch, ignore_errors=True)
        return {"paths": paths, "path": paths[0], "secs": round(time.time() - started, 1)}
    finally:
        _tags.pop(_key(rid), None)


def cmd_unload(req):
    unload()
    return {}


COMMANDS = {"probe": cmd_probe, "generate": cmd_generate, "unload": cmd_unload}


def handle(req):
    rid = req.get("id")
    fn = COMMANDS.get(req.get("cmd")) if isinstance(req.get("cmd"), str) else None
    if fn is None:
        return {"id": rid, "ok": False, "error": "unknown cmd"}
    try:
        body = fn(req)
    except Exception as e:
        return {"id": rid, "ok": False, "error": (str(e) or type(e).__name__)[:300]}
    return {"id": rid, "ok": True, **body}


def main():
    global _out
    for stream in (sys.stdin, sys.stdout):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except Exception:
            pass
    # Replies keep the real standard output; everything else written there, by Python code or
    # by native libraries, lands in standard error.
    _out = os.fdopen(os.dup(sys.stdout.fileno()), "w", encoding="utf-8", newline="\n")
    sys.stdout.flush()
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    sys.stdout = sys.stderr
    write({"ev": "ready"})
    while True:
        line = sys.stdin.readline()
        if not line:
            break
        try:
            req = json.loads(line)
        except ValueError:
            continue
        if not isinstance(req, dict):
            continue
        write(handle(req))


if __name__ == "__main__":
    main()

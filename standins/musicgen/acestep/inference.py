"""Generation parameters and the generation call."""

import os
import random
import time
import uuid
from dataclasses import dataclass, field
from typing import Optional

from . import _render, _scenario


@dataclass
class GenerationParams:
    caption: str = ""
    lyrics: str = ""
    instrumental: bool = False
    bpm: Optional[int] = None
    duration: float = 60.0
    fade_in_duration: float = 0.0
    fade_out_duration: float = 0.0
    thinking: bool = False
    use_cot_caption: bool = False
    use_cot_metas: bool = False
    use_cot_language: bool = False
    inference_steps: int = 8
    shift: float = 3.0
    guidance_scale: float = 7.0
    seed: int = -1


@dataclass
class GenerationConfig:
    batch_size: int = 1
    audio_format: str = "flac"


@dataclass
class GenerationResult:
    success: bool = False
    audios: list = field(default_factory=list)
    error: Optional[str] = None


def generate_music(dit_handler, llm_handler, params, config, save_dir, progress=None):
    sc = _scenario.get()
    _scenario.note("generate", params=vars(params), config=vars(config), save_dir=save_dir,
                   dit=getattr(dit_handler, "config_path", None),
                   lm=getattr(llm_handler, "model", None))
    if sc.get("noise"):
        print(sc["noise"], flush=True)
    steps = max(1, int(params.inference_steps))
    for step in range(steps):
        if progress:
            progress(step / steps, desc="diffusion")
        if step == 1 and "exit" in sc:
            os._exit(int(sc["exit"]))
        if sc.get("step_ms"):
            time.sleep(sc["step_ms"] / 1000.0)
    if sc.get("raise"):
        raise RuntimeError(sc["raise"])
    if sc.get("gen_fail"):
        return GenerationResult(success=False, error=sc["gen_fail"])
    if sc.get("no_audio"):
        return GenerationResult(success=True)
    os.makedirs(save_dir, exist_ok=True)
    audios = []
    for k in range(max(1, int(config.batch_size))):
        seed = params.seed + k if params.seed >= 0 else random.randrange(1, 2 ** 31)
        path = os.path.join(save_dir, "%s.%s" % (uuid.uuid4().hex, config.audio_format))
        _render.render(path, seed=seed, bpm=params.bpm, seconds=params.duration,
                       fade_in=params.fade_in_duration, fade_out=params.fade_out_duration)
        audios.append({"path": path, "params": {"seed": seed}})
    if progress:
        progress(1.0, desc="done")
    return GenerationResult(success=True, audios=audios)

"""The language-model handler: plans a track before the DiT renders it (here: nothing)."""

import os

from . import _scenario


class LLMHandler:
    def __init__(self):
        self.model = None

    def initialize(self, checkpoint_dir, lm_model_path, backend="pt", device="auto",
                   offload_to_cpu=False):
        _scenario.note("lm_init", checkpoint_dir=checkpoint_dir, lm_model_path=lm_model_path,
                       backend=backend, device=device, offload_to_cpu=offload_to_cpu)
        fail = _scenario.get().get("lm_fail")
        if fail:
            return fail, False
        if not os.path.isdir(os.path.join(checkpoint_dir, lm_model_path)):
            return "checkpoint %s not found" % lm_model_path, False
        self.model = lm_model_path
        return "loaded " + lm_model_path, True

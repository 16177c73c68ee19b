"""The DiT handler: loads a diffusion checkpoint (here: checks that its folder is there)."""

import os

from . import _scenario


class AceStepHandler:
    def __init__(self):
        self.config_path = None

    def initialize_service(self, project_root, config_path, device="auto", offload_to_cpu=False,
                           offload_dit_to_cpu=False, quantization=None):
        _scenario.note("dit_init", project_root=project_root, config_path=config_path,
                       device=device, offload_to_cpu=offload_to_cpu,
                       offload_dit_to_cpu=offload_dit_to_cpu, quantization=quantization)
        fail = _scenario.get().get("dit_fail")
        if fail:
            return fail, False
        ckpt = os.environ.get("ACESTEP_CHECKPOINTS_DIR") or os.path.join(project_root, "checkpoints")
        if not os.path.isdir(os.path.join(ckpt, config_path)):
            return "checkpoint %s not found" % config_path, False
        self.config_path = config_path
        return "loaded " + config_path, True

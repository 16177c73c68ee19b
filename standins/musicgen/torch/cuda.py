"""torch.cuda as the music service asks it: is there a device, its name, free and total memory."""

from acestep import _scenario


def _card():
    return _scenario.card()


def is_available():
    return _card() is not None


def _need_card():
    c = _card()
    if c is None:
        raise RuntimeError("No CUDA GPUs are available")
    return c


def get_device_name(device=None):
    return _need_card()["name"]


def mem_get_info(device=None):
    """(free bytes, total bytes) of the device."""
    c = _need_card()
    return int(c["free"] * 1024 * 1024), int(c["total"] * 1024 * 1024)


def empty_cache():
    _scenario.note("empty_cache")

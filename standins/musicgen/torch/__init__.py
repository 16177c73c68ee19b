"""Stand-in of the tensor library, as far as the music service uses it: the CUDA device probe
and the cache call. The card comes from the stand-in's scenario (see acestep/_scenario.py)."""

from . import cuda  # noqa: F401

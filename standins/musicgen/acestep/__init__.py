"""Stand-in of the music model package, as far as the music service calls it.

No model runs here: `generate_music` renders a deterministic tone and drum sequence at the asked
length and tempo (acestep/_render.py) and encodes it as FLAC with the ffmpeg program. What the
service relies on is kept: the handlers' initialize calls answer (message, success), the result
carries success, audios (each with its file's "path" and "params" with its "seed") and error,
and progress is reported as fractions from 0 to 1.

The scenario (acestep/_scenario.py) makes it fail, slow or die for the service's tests.
"""

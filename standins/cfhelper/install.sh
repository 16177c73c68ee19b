#!/usr/bin/env bash
# Lays out the helper engine stand-in under a data root, where the program looks for it:
#   <data root>/helper/cfhelper/cfhelper    the engine (cfhelper serve, cfhelper subs, …)
#   <data root>/helper/cfhelper/_internal/subs/corvel_subs.py    the subtitle engine's script
#   <data root>/helper/cfhelper/_internal/footage/linkmux.py     the mux engine's marker (cfhelper linkmux)
#   <data root>/helper/cfhelper/_internal/emoji/emojimov.py      the emoji renderer's script
#   <data root>/helper/cfhelper/_internal/footage/fprev.py       the preview service's script
#   <data root>/models/clap_audio_int8.onnx, clap_text_int8.onnx, clap.json, clap_mel.npy,
#                      clap_labels.npz, clap_tok/tokenizer.json    its model files
# The engine keeps its index in <data root>/cache/sfx, made on first use.
#
# usage: standins/cfhelper/install.sh <data root> [path/to/cfhelper]
# The engine binary defaults to $CFHELPER_BIN, else the build tree's (TW_BUILD_DIR, default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
root=${1:?usage: install.sh <data root> [path/to/cfhelper]}
build=${TW_BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
bin=${2:-${CFHELPER_BIN:-$build/standins/cfhelper/cfhelper}}
[[ -x $bin ]] || { echo "install.sh: no engine at $bin (build the cfhelper target first)" >&2; exit 1; }

engine=$root/helper/cfhelper
models=$root/models
mkdir -p "$engine" "$models/clap_tok"

# A rename replaces the executable even while an engine runs from it.
install -m 0755 "$bin" "$engine/cfhelper.new"
mv -f "$engine/cfhelper.new" "$engine/cfhelper"

install -m 0644 "$here/models/clap.json" "$models/clap.json"
install -m 0644 "$here/models/clap_tok/tokenizer.json" "$models/clap_tok/tokenizer.json"
# The parts of the model that hold no settings of their own: each names what it stands for.
printf 'cfhelper stand-in model 1: sound encoder (spectral features, fixed projection into the shared space)\n' \
  >"$models/clap_audio_int8.onnx"
printf 'cfhelper stand-in model 1: text encoder (character n-grams hashed into the shared space)\n' \
  >"$models/clap_text_int8.onnx"
printf 'cfhelper stand-in model 1: mel bands (32 bands, 50-7600 Hz, set in clap.json)\n' >"$models/clap_mel.npy"
printf 'cfhelper stand-in model 1: labels (kinds and music tags, listed in clap.json)\n' >"$models/clap_labels.npz"

# The subtitle engine's layout: its script beside the executable, which holds its stages.
install -D -m 0755 "$here/corvel_subs.py" "$engine/_internal/subs/corvel_subs.py"
install -D -m 0755 "$here/linkmux.py" "$engine/_internal/footage/linkmux.py"
# The emoji renderer's script, whose presence tells the program the engine can render emoji.
install -D -m 0755 "$here/emojimov.py" "$engine/_internal/emoji/emojimov.py"
# The preview service's: the program looks for it before it runs `cfhelper fprev`.
install -D -m 0755 "$here/fprev.py" "$engine/_internal/footage/fprev.py"
echo "install.sh: engine and models laid out under $root" >&2

#!/usr/bin/env bash
# gpu_info and gpu_free through --stdio against the nvidia-smi stand-in: the card's answer, the
# description kept for the run while the free memory is asked anew, no card, no tool, a tool
# that hangs (answered as no card once its time limit passes).
set -euo pipefail
bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/nobin"
export HOME=$tmp XDG_DATA_HOME=$tmp/share XDG_CONFIG_HOME=$tmp/config
export NVIDIA_SMI_SCENARIO=$tmp/card.json
with_smi=$repo/standins/nvidia-smi:$PATH

# One program run; `ask ID NAME` sends the command and reads its reply line.
start() {
  coproc P { PATH=$1 "$bin" --stdio 2>>"$tmp/stderr"; }
}
ask() {
  echo "{\"id\":$1,\"cmd\":\"$2\"}" >&"${P[1]}"
  IFS= read -r -t 30 reply <&"${P[0]}" || fail "no reply to $2"
  echo "$reply"
}
stop() {
  exec {P[1]}>&-
  wait "$P_PID" || fail "exit code $?"
}
expect() { [[ "$1" == "$2" ]] || fail "expected $2, got $1"; }
card() { echo "$1" >"$tmp/card.json"; }

# A card; then the card goes: the description stays for the run, the free memory follows.
card '{"cards":[{"name":"NVIDIA GeForce RTX 4070","total":12282,"free":11000},{"name":"NVIDIA GeForce GTX 1650","total":3911,"free":3000}]}'
start "$with_smi"
expect "$(ask 1 gpu_info)" '{"id":1,"ok":{"gpu":"RTX 4070","vram":12.0}}'
expect "$(ask 2 gpu_free)" '{"id":2,"ok":10.7}'
card '{"cards":[],"stdout":"No devices were found","exit":6}'
expect "$(ask 3 gpu_info)" '{"id":3,"ok":{"gpu":"RTX 4070","vram":12.0}}'
expect "$(ask 4 gpu_free)" '{"id":4,"ok":null}'
stop

# No card at the first look: null for the whole run, while the free memory is asked anew.
start "$with_smi"
expect "$(ask 1 gpu_info)" '{"id":1,"ok":null}'
card '{"cards":[{"name":"Quadro P1000","total":4096,"free":8123}]}'
expect "$(ask 2 gpu_info)" '{"id":2,"ok":null}'
expect "$(ask 3 gpu_free)" '{"id":3,"ok":7.9}'
stop

# A card without memory figures.
export NVIDIA_SMI_SCENARIO=na
start "$with_smi"
expect "$(ask 1 gpu_info)" '{"id":1,"ok":null}'
expect "$(ask 2 gpu_free)" '{"id":2,"ok":null}'
stop

# No tool at all.
start "$tmp/nobin"
expect "$(ask 1 gpu_info)" '{"id":1,"ok":null}'
expect "$(ask 2 gpu_free)" '{"id":2,"ok":null}'
stop

# A tool that never answers: its time limit (shortened here) ends it and the probe has no card.
export NVIDIA_SMI_SCENARIO=hang TW_NVIDIA_SMI_TIMEOUT_MS=300
start "$with_smi"
expect "$(ask 1 gpu_info)" '{"id":1,"ok":null}'
expect "$(ask 2 gpu_free)" '{"id":2,"ok":null}'
stop

echo "1 passed, 0 failed"

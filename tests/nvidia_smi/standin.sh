#!/usr/bin/env bash
# The nvidia-smi stand-in: the two query forms of the GPU probe, and the scenarios of a machine
# without a card, without a driver, with a card that gives no figures, and a tool that hangs.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
smi=$here/standins/nvidia-smi/nvidia-smi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check() { [[ "$1" == "$2" ]] || { echo "expected [$2], got [$1]" >&2; exit 1; }; }
info() { "$smi" --query-gpu=name,memory.total --format=csv,noheader,nounits; }
free() { "$smi" --query-gpu=memory.free --format=csv,noheader,nounits; }

check "$(info)" "NVIDIA GeForce RTX 3060, 12288"
check "$(free)" "8123"
check "$("$smi" --query-gpu=name,memory.total --format=csv)" $'name, memory.total [MiB]\nNVIDIA GeForce RTX 3060, 12288 MiB'
check "$("$smi" -L)" "GPU 0: NVIDIA GeForce RTX 3060 (UUID: GPU-00000000-0000-0000-0000-000000000000)"
rc=0; "$smi" --query-gpu=bogus --format=csv >/dev/null || rc=$?; check "$rc" 2

export NVIDIA_SMI_SCENARIO=none
rc=0; out=$(info) || rc=$?; check "$rc/$out" "6/No devices were found"
export NVIDIA_SMI_SCENARIO=nodriver
rc=0; info >/dev/null || rc=$?; check "$rc" 9
export NVIDIA_SMI_SCENARIO=na
check "$(info)" "NVIDIA GeForce RTX 3060, [N/A]"
check "$(free)" "[N/A]"

# Two cards, one with commas in its name, from a scenario file.
cat >"$tmp/two.json" <<'JSON'
{"cards": [{"name": "NVIDIA RTX A4000, rev 2", "total": 16376, "free": 15000},
           {"name": "Quadro P1000", "total": 4096, "free": 4000}]}
JSON
export NVIDIA_SMI_SCENARIO=$tmp/two.json
check "$(info)" $'NVIDIA RTX A4000, rev 2, 16376\nQuadro P1000, 4096'
check "$(free)" $'15000\n4000'
export NVIDIA_SMI_SCENARIO='{"stdout": "garbled", "exit": 0}'
check "$(free)" "garbled"

# A hanging tool is ended by its caller's time limit.
export NVIDIA_SMI_SCENARIO=hang
rc=0; timeout 0.5 "$smi" --query-gpu=memory.free --format=csv,noheader,nounits || rc=$?
check "$rc" 124
echo ok

#!/usr/bin/env bash
# The library store moved to another file system and back: see store_scenario.py. Needs to mount
# two small tmpfs (as root); skipped where it cannot.
set -euo pipefail
bin="$1"
tmp="$(mktemp -d)"
disk="$tmp/disk" small="$tmp/small"
mkdir -p "$disk" "$small"
cleanup() {
  umount "$disk" 2>/dev/null || true
  umount "$small" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mount -t tmpfs -o size=16m tmpfs "$disk" 2>/dev/null || { echo "cannot mount a tmpfs: skipped" >&2; exit 77; }
mount -t tmpfs -o size=64k tmpfs "$small" 2>/dev/null || { echo "cannot mount a tmpfs: skipped" >&2; exit 77; }
python3 "$(dirname "$0")/store_scenario.py" "$bin" "$tmp" "$disk" "$small"

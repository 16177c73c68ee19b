# Sourced by the --stdio checks written in python (after `bin`): skipped without python3; a
# temporary home in $tmp for the program, removed at the end.
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 77; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"

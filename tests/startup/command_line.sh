#!/usr/bin/env bash
# The command line: --help lists every option the program reads, a line each, and exits 0; an
# option the program does not know is named on standard error, and the program starts all the
# same (a launcher may add options of its own), its control characters shown as escapes.
set -euo pipefail
bin="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache DISPLAY=
fail() { echo "FAIL: $*" >&2; exit 1; }

help=$(timeout 60 "$bin" --help) || fail "--help exited with $?"
for o in --stdio --headless --desktop --autostart --list-commands --version --help; do
  grep -qE "^ +$o +[^ ]" <<<"$help" || fail "--help has no line for $o:
$help"
done
[[ ! -e $XDG_DATA_HOME ]] || fail "--help started the program"

# Escape sequences that would repaint the terminal (7-bit and 8-bit) and a line break that would
# forge a line.
forged=$'--paint=\e[31mred\ntarnwick-corvel: forged\x7f\xc2\x9b2J'
out=$(printf '%s\n' '{"id":1,"cmd":"dev_build"}' |
  "$bin" --stdio --launcher-flag=3 -x "$forged" 2>"$tmp/stderr") || fail "exit code $? with unknown options"
[[ $out == '{"id":1,"ok":false}' ]] || fail "the reply was: $out"
for o in --launcher-flag=3 -x '--paint=\x1b[31mred\ntarnwick-corvel: forged\x7f\u009b2J'; do
  grep -qF -- "unknown option $o " "$tmp/stderr" || fail "$o not named on stderr: $(cat -v "$tmp/stderr")"
done
if LC_ALL=C grep -q $'\e\|\x7f\|\xc2\x9b\|^tarnwick-corvel: forged' "$tmp/stderr"; then fail "an option's control characters reached stderr: $(cat -v "$tmp/stderr")"; fi
if grep -q "unknown option --stdio" "$tmp/stderr"; then fail "--stdio was named as unknown"; fi

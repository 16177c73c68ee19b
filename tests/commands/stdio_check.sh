#!/usr/bin/env bash
# The stdio transport end to end: one reply a request, exact texts, nothing else on stdout,
# exit code 0 at the end of input.
set -euo pipefail
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(printf '%s\n' \
  '{"id":1,"cmd":"Get_Library","args":{}}' \
  '{"id":2,"cmd":"set_delay","args":{"value":"x"}}' \
  '{"id":3,"cmd":"dev_build"}' \
  '' \
  'not json' \
  '{"id":"s","cmd":"set_delay","args":{"value":2.5}}' \
  '{"id":[5],"cmd":"get_delay","window":"quick"}' \
  '{"id":6,"cmd":7}' \
  | HOME=$home XDG_DATA_HOME=$home/.local/share "$bin" --stdio 2>"$home/stderr") || fail "exit code $?"

expected='{"id":1,"err":"command Get_Library not found"}
{"id":2,"err":"invalid args `value` for command `set_delay`: invalid type: string \"x\", expected f32"}
{"id":3,"ok":false}
{"id":null,"err":"invalid request: syntax error at line 1 column 1"}
{"id":"s","ok":null}
{"id":[5],"ok":2.5}
{"id":6,"err":"invalid request: `cmd` must be a string"}'
[[ "$out" == "$expected" ]] || fail "stdout was:
$out"
# The log's echo goes to standard error, not into the JSON lines.
grep -q 'запущен' "$home/stderr" || fail "no banner on stderr"
grep -q '"delay":2.5' "$home/.local/share/com.quorbel.tarnwickcorvel/config.json" || fail "delay not stored"

# An empty input ends at once with 0.
HOME=$home XDG_DATA_HOME=$home/.local/share "$bin" --stdio </dev/null >/dev/null 2>&1 || fail "empty input"
echo "1 passed, 0 failed"

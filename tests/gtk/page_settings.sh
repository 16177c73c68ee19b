#!/usr/bin/env bash
# The page's own settings outlast the GTK host: a page keeps a language in its local storage in
# one run and finds it in the next, served at the same address.
#   bash page_settings.sh <path-of-program>
set -euo pipefail
prog=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [[ ! -e $(dirname "$prog")/tarnwick-corvel-gtk.so ]]; then
  echo "skipped: the program was built without the GTK host"
  exit 0
fi
if ! command -v Xvfb >/dev/null; then
  echo "skipped: Xvfb is not installed (scripts/deps installs it)"
  exit 0
fi
if [[ -z ${TW_GTK_TEST_IN_XVFB:-} ]]; then
  TW_GTK_TEST_IN_XVFB=1 exec bash "$here/../support/with_xvfb" bash "$0" "$@"
fi

tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- trace" >&2; cat "$tmp/trace" >&2 2>/dev/null || true
  echo "--- stderr (last lines)" >&2; tail -n 20 "$tmp/err" >&2 2>/dev/null || true
  exit 1
}
wait_for() {
  local limit=$1; shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

mkdir -p "$tmp/home" "$tmp/run" && chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share \
  XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run TW_GTK_TRACE=$tmp/trace
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
[[ $(id -u) -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

# A page that says (as the name of a call) which language it found kept, then keeps English.
mkdir -p "$tmp/ui"
cp -r "$here/../../ui/lib" "$tmp/ui/"
cat >"$tmp/ui/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Tarnwick Corvel</title>
<script type="module">
import { invoke } from './lib/index.js';
const kept = localStorage.getItem('app_lang') ?? 'none';
localStorage.setItem('app_lang', 'en');
try { await invoke(`probe_lang_${kept}`); } catch { /* no such command: its name is the answer */ }
</script></head><body></body></html>
HTML
echo '<!doctype html><html><head><meta charset="utf-8"><title>Tarnwick Corvel</title></head></html>' >"$tmp/ui/quick.html"
export TW_UI_DIR=$tmp/ui

# One run of the program: the language its page found, and the address it loaded.
run() {
  rm -f "$tmp/trace" "$tmp/in"
  mkfifo "$tmp/in"
  "$prog" --stdio --desktop <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  exec 3>"$tmp/in"
  wait_for 40 grep -q "^call main probe_lang_" "$tmp/trace" || fail "the page did not say what it found"
  found=$(grep -o "^call main probe_lang_[a-z]*" "$tmp/trace" | head -n 1 | sed 's/.*probe_lang_//')
  address=$(grep -Eo "^loaded main http://127\.0\.0\.1:[0-9]+/" "$tmp/trace" | head -n 1 | sed "s/^loaded main //")
}
quit() {
  echo '{"shell":"tray","item":"quit"}' >&3
  exec 3>&-
  wait "$pid" || fail "quit did not end with 0"
  pid=
}

run
[[ $found == none ]] || fail "a fresh home found the language $found"
first=$address
quit
run
[[ $address == "$first" ]] || fail "the page moved from $first to $address"
[[ $found == en ]] || fail "the kept language was lost: found $found"
quit
echo "ok: the page found its language again at $first"

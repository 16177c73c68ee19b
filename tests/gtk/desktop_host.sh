#!/usr/bin/env bash
# The GTK desktop host under a virtual X server: the page in the real web view answers
# dev_build, the global shortcut shows "main", the page's folder chooser is modal to "main"
# (screenshot in build/page-shots/gtk-chooser.png), files dropped on "main" reach the page as
# "tw-drop", a picture of "main" has its size, a cut piece of a sound is dragged out to another
# program's window, and a screenshot of the desktop is kept in build/page-shots/gtk-main.png.
#   bash desktop_host.sh <path-of-program>
set -euo pipefail
prog=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

module=$(dirname "$prog")/tarnwick-corvel-gtk.so
if [[ ! -e $module ]]; then
  echo "skipped: the program was built without the GTK host"
  exit 0
fi
for tool in Xvfb xdotool xprop import cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/deps installs it)"
    exit 0
  fi
done
# A display of our own, whatever the caller's.
if [[ -z ${TW_GTK_TEST_IN_XVFB:-} ]]; then
  TW_GTK_TEST_IN_XVFB=1 exec bash "$here/../support/with_xvfb" bash "$0" "$@"
fi

tmp=$(mktemp -d)
pid=
holder=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  [[ -n $holder ]] && kill "$holder" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- trace" >&2; cat "$tmp/trace" >&2 2>/dev/null || true
  echo "--- stdout" >&2; cat "$tmp/out" >&2 2>/dev/null || true
  echo "--- stderr (last lines)" >&2; tail -n 20 "$tmp/err" >&2 2>/dev/null || true
  exit 1
}
# Waits up to $1 seconds for the command in the other arguments to succeed.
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
# The web view's own processes under a virtual server: no GPU, and no sandbox for root.
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
[[ $(id -u) -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

cc -O1 -o "$tmp/x_files" "$here/x_files.c" -lX11

# The host's mechanics are checked on the small stub page (it shows the version and calls
# dev_build, and asks for no window), served from a folder in place of the carried page.
ui=$here/../../ui
mkdir -p "$tmp/ui"
cp -r "$ui/lib" "$ui/stub.js" "$tmp/ui/"
cp "$ui/stub.html" "$tmp/ui/index.html"
cp "$ui/stub.html" "$tmp/ui/quick.html"
export TW_UI_DIR=$tmp/ui

# With --headless the desktop is left alone even though a display is there.
printf '%s\n' '{"id":1,"cmd":"dev_build","args":{}}' '{"shell":"tray","item":"quit"}' |
  "$prog" --headless --stdio >"$tmp/out" 2>"$tmp/err" || fail "--headless did not end with 0"
grep -q '"id":1,"ok":false' "$tmp/out" || fail "--headless did not answer dev_build"
[[ ! -e $tmp/trace ]] || fail "--headless started the GTK host"
! grep -rq "gtk: " "$XDG_DATA_HOME" || fail "--headless logged GTK host lines"

# The desktop's libraries are mapped only by a run that shows windows: not by the program's
# own file, not by --version, not by the stdio harness on a display.
desktop_libs='lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|ayatana-appindicator)'
! ldd "$prog" | grep -Eq "$desktop_libs" || fail "the program itself needs the desktop's libraries"
# Maps of a run of the program with the given arguments, taken once it has answered dev_build.
maps_of_run() {
  python3 - "$@" <<'PY'
import subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
p.stdin.write(b'{"id":1,"cmd":"dev_build","args":{}}\n'); p.stdin.flush()
line = p.stdout.readline()
maps = open(f"/proc/{p.pid}/maps").read()
p.stdin.write(b'{"shell":"tray","item":"quit"}\n'); p.stdin.close()
err = p.stderr.read().decode(errors="replace")
p.wait()
print(line.decode().strip()); print(maps); print(err)
PY
}
for run in "--stdio" "--headless --stdio"; do
  maps_of_run "$prog" $run >"$tmp/maps"
  grep -q '"id":1,"ok":false' "$tmp/maps" || fail "$run on a display did not answer dev_build"
  ! grep -Eq "$desktop_libs|tarnwick-corvel-gtk" "$tmp/maps" || fail "$run mapped the desktop host"
done
"$prog" --version >/dev/null || fail "--version"

# Without its module beside it, a program on a display says so and runs headless.
mkdir -p "$tmp/solo" && cp "$prog" "$tmp/solo/"
maps_of_run "$tmp/solo/$(basename "$prog")" --stdio --desktop >"$tmp/maps"
grep -q '"id":1,"ok":false' "$tmp/maps" || fail "without the module the program did not answer"
grep -q "gtk: the desktop host cannot be loaded: no tarnwick-corvel-gtk.so" "$tmp/maps" || fail "no line about the missing module"

# Installed, the program finds its module in the library folder.
if command -v cmake >/dev/null && [[ -f $(dirname "$prog")/cmake_install.cmake ]]; then
  cmake --install "$(dirname "$prog")" --prefix "$tmp/inst" >/dev/null || fail "cmake --install"
  installed=$(find "$tmp/inst" -name tarnwick-corvel-gtk.so)
  [[ $installed == "$tmp/inst/lib/"*/tarnwick-corvel-gtk.so || $installed == "$tmp/inst/lib/tarnwick-corvel/tarnwick-corvel-gtk.so" ]] ||
    fail "the module is installed at ${installed:-nowhere}"
  maps_of_run "$tmp/inst/bin/$(basename "$prog")" --stdio --desktop >"$tmp/maps"
  grep -q '"id":1,"ok":false' "$tmp/maps" || fail "the installed program did not answer"
  grep -qF "$installed" "$tmp/maps" || fail "the installed program did not open its module"
  rm -f "$tmp/trace"
fi

# Another program holds Alt+W when this one starts.
"$tmp/x_files" hold-alt w >"$tmp/holder" &
holder=$!
wait_for 5 grep -qx held "$tmp/holder" || fail "the other program could not hold Alt+W"

# Links left where the tray's icon goes (in the private folder and where it was kept before)
# are replaced, never written through.
mkdir -p "$tmp/run/tarnwick-corvel/tray" && chmod 700 "$tmp/run/tarnwick-corvel" "$tmp/run/tarnwick-corvel/tray"
echo keep >"$tmp/victim"
ln -sfn "$tmp/victim" "$tmp/run/tarnwick-corvel/tray/tarnwick-corvel-tray.png"
ln -sfn "$tmp/victim" "$tmp/run/tarnwick-corvel/tarnwick-corvel-tray.png"

mkfifo "$tmp/in"
"$prog" --stdio --desktop <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
pid=$!
exec 3>"$tmp/in"

# The page, loaded in the web view with its session, calls dev_build and gets an answer.
wait_for 40 grep -qx "call main dev_build ok" "$tmp/trace" || fail "the page in main did not get dev_build answered"
wait_for 10 grep -qx "call quick dev_build ok" "$tmp/trace" || fail "the page in quick did not get dev_build answered"

# The views show the pages at their plain addresses: the session's token is in no address.
grep -Eqx "loaded main http://127\.0\.0\.1:[0-9]+/index\.html" "$tmp/trace" || fail "main's address is not the plain page"
grep -Eqx "loaded quick http://127\.0\.0\.1:[0-9]+/quick\.html" "$tmp/trace" || fail "quick's address is not the plain page"

title='^Tarnwick Corvel$'
[[ -n $(xdotool search --name "$title") ]] || fail "no window titled Tarnwick Corvel"
[[ -z $(xdotool search --onlyvisible --name "$title" 2>/dev/null || true) ]] || fail "a window is shown before anything asked for it"

# Alt+Q is had; Alt+W is reported as taken, and can be had once the other program lets go.
wait_for 10 grep -qF '"event":"hotkey-failed","payload":[[2,"Alt+W"]]' "$tmp/out" || fail "no hotkey-failed for Alt+W"
kill "$holder"; wait "$holder" 2>/dev/null || true
echo '{"id":4,"cmd":"update_quick_shortcut","args":{"shortcutStr":"Alt+W"}}' >&3
wait_for 10 grep -qx '{"id":4,"ok":null}' "$tmp/out" || fail "Alt+W could not be had after the other program let go"

# The global shortcut Alt+Q shows "main".
xdotool key alt+q
wait_for 10 grep -qx "shown main" "$tmp/trace" || fail "Alt+Q did not show main"
main_id=$(xdotool search --onlyvisible --name "$title" | head -n 1)
[[ -n $main_id ]] || fail "main is not visible after Alt+Q"
wait_for 5 grep -q '"event":"show-anim"' "$tmp/out" || fail "no show-anim"

# A picture of "main" as it shows: a BMP of the window's size, drawn (not one colour).
echo '{"id":7,"cmd":"capture_window","args":{},"window":"main"}' >&3
wait_for 10 grep -q '^{"id":7,' "$tmp/out" || fail "capture_window did not answer"
geometry=$(xdotool getwindowgeometry "$main_id" | sed -n 's/.*Geometry: //p')
python3 - "$tmp/out" "$geometry" <<'PY' || fail "the window's picture"
import base64, json, struct, sys
reply = next(json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith('{"id":7,'))
raw = base64.b64decode(reply["ok"])
w, h = struct.unpack_from("<ii", raw, 18)
want = tuple(int(x) for x in sys.argv[2].split("x"))
stride = (3 * w + 3) // 4 * 4
assert raw[:2] == b"BM" and (w, -h) == want and len(raw) == 54 + -h * stride, (w, h, want, len(raw))
assert len(set(raw[54:54 + stride * -h:3])) > 1, "a picture of one colour"
PY

# GTK's own texts follow the page's language (the page says it with set_tray_lang), whatever the
# locale: Russian for the chooser below, English again after it.
echo '{"id":8,"cmd":"set_tray_lang","args":{"lang":"ru"}}' >&3
wait_for 10 grep -qx "language ru: _Отмена" "$tmp/trace" || fail "GTK's texts are not in the page's Russian"

# The page's folder chooser (behind its focused button) is modal to "main": while it is shown, keys
# in "main" go to it, so Enter there opens no other chooser, and Escape closes it.
shots=$(dirname "$prog")/page-shots
mkdir -p "$shots"
xdotool windowfocus "$main_id"
wait_for 5 bash -c "[[ \$(xdotool getwindowfocus) == $main_id ]]" || fail "main does not take the focus"
for _ in $(seq 10); do
  xdotool key Return
  wait_for 1 grep -qx "dialog shown main" "$tmp/trace" && break
done
grep -qx "dialog shown main" "$tmp/trace" || fail "Enter on the page's button opened no chooser"
choosers=$(grep -cx "dialog shown main" "$tmp/trace")
chooser=$(xdotool search --onlyvisible --name '^Выберите папку$' | head -n 1)
[[ -n $chooser ]] || fail "the chooser is not shown"
xprop -id "$chooser" WM_TRANSIENT_FOR _NET_WM_STATE >"$tmp/chooser.props"
grep -qi "window id # $(printf '0x%x' "$main_id")" "$tmp/chooser.props" || fail "the chooser is not main's: $(cat "$tmp/chooser.props")"
grep -q "_NET_WM_STATE_MODAL" "$tmp/chooser.props" || fail "the chooser is not modal: $(cat "$tmp/chooser.props")"
import -window root "$shots/gtk-chooser.png"
xdotool windowfocus "$main_id"
xdotool key Return Return Escape
wait_for 10 grep -qx "dialog answered main" "$tmp/trace" ||
  fail "the keys in main did not reach the chooser ($(grep -cx "dialog shown main" "$tmp/trace") choosers shown)"
(( $(grep -cx "dialog shown main" "$tmp/trace") == choosers )) || fail "Enter in main opened another chooser"
echo '{"id":9,"cmd":"set_tray_lang","args":{"lang":"en"}}' >&3
wait_for 10 grep -qx "language en: _Cancel" "$tmp/trace" || fail "GTK's texts did not go back to English"

# Files dropped from another program over XDND, in the order given.
mkdir -p "$tmp/drop"
a="$tmp/drop/first take.wav" b="$tmp/drop/вторая.mp3"
: >"$a"; : >"$b"
"$tmp/x_files" drop "$main_id" "$a" "$b" || fail "the drop was not taken"
want=$(python3 -c 'import json,sys; print(json.dumps({"kind":"drop","paths":sys.argv[1:]}, ensure_ascii=False, separators=(",",":")))' "$a" "$b")
check_drop() {
  python3 - "$tmp/out" "$want" <<'PY'
import json, sys
want = json.loads(sys.argv[2])
for line in open(sys.argv[1], encoding="utf-8"):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    if m.get("event") == "tw-drop" and m.get("payload") == want and m.get("window") == "main":
        sys.exit(0)
sys.exit(1)
PY
}
wait_for 10 check_drop || fail "no tw-drop with both paths on main"
grep -q '"event":"tw-drop","payload":{"kind":"hover"' "$tmp/out" || fail "no hover before the drop"

# The files another program put on the clipboard, in its order; nothing once it let go.
"$tmp/x_files" copy "$b" "$a" &
holder=$!
sleep 0.3
echo '{"id":2,"cmd":"clipboard_files","args":{}}' >&3
want=$(python3 -c 'import json,sys; print(json.dumps({"id":2,"ok":sys.argv[1:]}, ensure_ascii=False, separators=(",",":")))' "$b" "$a")
wait_for 10 grep -qxF "$want" "$tmp/out" || fail "clipboard_files did not give the copied files"
kill "$holder"; wait "$holder" 2>/dev/null || true
echo '{"id":3,"cmd":"clipboard_files","args":{}}' >&3
wait_for 10 grep -qx '{"id":3,"ok":\[\]}' "$tmp/out" || fail "clipboard_files with an empty clipboard"

# A picture another program puts on the clipboard (as image/png) is saved for the footage inbox,
# byte for byte. The footage library starts with the state command; its watcher sees only the
# changes after its start, so the picture goes on again until it is taken.
if command -v xclip >/dev/null; then
  python3 - "$tmp/pic.png" <<'PY'
import struct, sys, zlib
w, h = 4, 3
raw = b"".join(b"\0" + bytes((x * 60, y * 80, 200, 255)[i] for x in range(w) for i in range(4)) for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
  echo '{"id":7,"cmd":"footage_inbox_state","args":{}}' >&3
  wait_for 20 grep -q '^{"id":7,"ok":{"project"' "$tmp/out" || fail "footage_inbox_state did not answer"
  for _ in 1 2 3; do
    xclip -selection clipboard -t image/png -i "$tmp/pic.png"
    wait_for 8 grep -q '"event":"footage-inbox"' "$tmp/out" && break
  done
  grep -q '"event":"footage-inbox"' "$tmp/out" || fail "no footage-inbox for the clipboard's picture"
  saved=$(ls "$HOME/Documents/Tarnwick_Exports/Скопированные картинки/"Скрин\ *.png 2>/dev/null | head -n 1)
  [[ -n $saved ]] || fail "no pasted picture saved"
  cmp -s "$saved" "$tmp/pic.png" || fail "the pasted picture is not the clipboard's PNG"
else
  echo "skipped the clipboard picture: xclip is not installed (scripts/deps installs it)"
fi

# A piece of a sound, cut by the program and dragged out of "main" onto another program's
# window, which receives the crop as a text/uri-list.
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000:d=3" "$tmp/drop/tone.wav" || fail "ffmpeg could not make the sound"
crop=$HOME/Documents/Tarnwick_Exports/Piece_12345.wav
xdotool windowmove "$main_id" 0 0
"$tmp/x_files" target 1400 860 190 130 >"$tmp/target.out" &
target=$!
wait_for 5 grep -q '^ready' "$tmp/target.out" || fail "the drop target did not start"
xdotool mousemove 400 300 mousedown 1
printf '%s\n' "{\"id\":5,\"cmd\":\"prepare_drag_sequence\",\"args\":{\"path\":\"$tmp/drop/tone.wav\",\"cropStart\":0.5,\"cropDuration\":1,\"targetName\":\"Piece_12345.mp3\"},\"window\":\"main\"}" >&3
wait_for 10 grep -qx '{"id":5,"ok":null}' "$tmp/out" || fail "prepare_drag_sequence did not answer"
[[ -s $crop ]] || fail "no crop at $crop"
echo '{"id":6,"cmd":"confirm_drag","args":{}}' >&3
wait_for 10 grep -qF ">>> DROPPING FILE: $crop" "$tmp/err" || fail "the drag of the crop did not start"
sleep 0.3
for xy in "700 500" "1200 800" "1450 900" "1490 920"; do xdotool mousemove $xy; sleep 0.15; done
xdotool mouseup 1
wait "$target" || fail "the target got no list: $(cat "$tmp/target.out")"
grep -q "^file://$crop" "$tmp/target.out" || fail "the target got $(cat "$tmp/target.out"), not the crop"
wait_for 10 grep -qF '"event":"tw-drag-done","payload":{"dropped":true}' "$tmp/out" || fail "no tw-drag-done with dropped true"
[[ -s $crop ]] || fail "the dropped crop is gone"

# A second start hands over to this one and ends; this one says so and keeps "main" shown.
timeout 20 "$prog" </dev/null >"$tmp/second.out" 2>&1 || fail "the second start did not end with 0"
wait_for 10 grep -q "Попытка повторного запуска! Разворачиваем окно." "$tmp/out" "$tmp/err" ||
  fail "the first instance did not take the second start"
[[ $(xdotool search --onlyvisible --name "$title" | head -n 1) == "$main_id" ]] || fail "main is not shown after the second start"

# The desktop as it looks now.
sleep 0.5
import -window root "$shots/gtk-main.png"

# "main" in front: the shortcut hides it again.
xdotool key alt+q
wait_for 10 grep -qx "hidden main" "$tmp/trace" || fail "Alt+Q with main in front did not hide it"

# Alt+W opens the quick window at its own size, 300 by 400.
xdotool key alt+w
wait_for 10 grep -qx "shown quick" "$tmp/trace" || fail "Alt+W did not show quick"
quick_id=$(xdotool search --onlyvisible --name "$title" | head -n 1)
wait_for 5 bash -c "xdotool getwindowgeometry '$quick_id' | grep -q 'Geometry: 300x400'" ||
  fail "quick is not 300x400: $(xdotool getwindowgeometry "$quick_id")"

# The windows' settings as the window manager reads them: no frame on either; "main" resizable
# down to the minimum its showing set (its full size at zoom 1); "quick" of one size, above the
# others and out of the taskbar.
props() { xprop -id "$1" WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_STATE; }
props "$main_id" >"$tmp/main.props"; props "$quick_id" >"$tmp/quick.props"
grep -q "minimum size: 1336 by 829" "$tmp/main.props" || fail "main's minimum size: $(cat "$tmp/main.props")"
grep -q "maximum size" "$tmp/main.props" && fail "main has a maximum size: $(cat "$tmp/main.props")"
grep -q "minimum size: 300 by 400" "$tmp/quick.props" && grep -q "maximum size: 300 by 400" "$tmp/quick.props" ||
  fail "quick is not of one size: $(cat "$tmp/quick.props")"
for f in main quick; do
  grep -Eq "_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0" "$tmp/$f.props" || fail "$f has a frame: $(cat "$tmp/$f.props")"
done
grep -q "_NET_WM_STATE_ABOVE" "$tmp/quick.props" && grep -q "_NET_WM_STATE_SKIP_TASKBAR" "$tmp/quick.props" ||
  fail "quick is not above the others and out of the taskbar: $(cat "$tmp/quick.props")"
grep -Eq "_NET_WM_STATE_(ABOVE|SKIP_TASKBAR)" "$tmp/main.props" && fail "main is above or out of the taskbar: $(cat "$tmp/main.props")"

# A page process that dies is replaced: the pages load again and call again.
web=$(ps -eo pid=,ppid=,comm= | awk -v root="$pid" '
  { parent[$1] = $2; name[$1] = $3 }
  END { for (p in parent) { q = p; while (q in parent && q != root) q = parent[q];
        if (q == root && name[p] ~ /^WebKitWebProces/) { print p; exit } } }')
[[ -n $web ]] || fail "no page process under the program"
calls=$(grep -c "dev_build ok" "$tmp/trace")
kill -9 "$web"
wait_for 20 bash -c "(( \$(grep -c 'dev_build ok' '$tmp/trace') > $calls ))" || fail "the page did not come back after its process died"

# The tray's quit ends the program with 0.
echo '{"shell":"tray","item":"quit"}' >&3
exec 3>&-
code=0
wait "$pid" || code=$?
pid=
[[ $code -eq 0 ]] || fail "quit ended with $code"
[[ $(cat "$tmp/victim") == keep ]] || fail "the tray's icon was written through a link"
icon=$tmp/run/tarnwick-corvel/tray/tarnwick-corvel-tray.png
[[ -f $icon && ! -L $icon ]] || fail "the tray's icon is not a file of its own"
echo "ok: page answered, Alt+Q showed main, the drop reached the page, a clipboard picture was saved, a cut piece was dragged out, screenshot in $shots/gtk-main.png"

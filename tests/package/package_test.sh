#!/usr/bin/env bash
# The release zip is complete: CPack makes it from the build, it is unpacked
# into a fresh folder of a clean Wine prefix whose drives show no build folder
# (no Z: drive, no WINEPATH), and from there kvo_manager.exe shows its window
# with its title (seen on the X display, from outside) without a missing-library
# error, and kvoctl.exe --help answers.
#   package_test.sh BUILD_DIR PACKAGE_NAME OUT
set -uo pipefail
build="$1" name="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
title="KavoMT5多开管理器"
fail() { echo "package test: $*" >&2; exit 1; }

rm -rf "$out"; mkdir -p "$out/home"
(cd "$build" && cpack -G ZIP -B "$build/package" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
zip="$build/package/$name.zip"
[ -f "$zip" ] || fail "no $zip"
echo "package: $zip ($(du -k "$zip" | cut -f1) KB)"

unset WINEPATH
# HOME of its own, and no menu entries: Wine links the prefix's Desktop and
# Documents into $HOME and mirrors shortcuts there
export WINEPREFIX="$out/prefix" HOME="$out/home" WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
source "$here/../../scripts/xdisplay.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1
  kvo_xdisplay_stop
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm || exit 1

WINEDEBUG=-all timeout 180 wine cmd /c exit >/dev/null 2>&1 || fail "Wine did not make the prefix"
WINEDEBUG=-all wineserver -k >/dev/null 2>&1
# the zip unpacked into C:\ of the new prefix; the host's file system is no drive of it
(cd "$WINEPREFIX/drive_c" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
folder="$WINEPREFIX/drive_c/$name"
[ -f "$folder/kvo_manager.exe" ] || fail "no kvo_manager.exe at the top of the zip's folder"
# beside the programs: what the window reads from its folder, and the trader's files
for f in kvoctl.exe translations/qtbase_zh_CN.qm mt5bridge/kvo_mt5_bridge.py resource/README.md \
         kvo_manager.ini 使用说明.txt; do
  [ -f "$folder/$f" ] || fail "no $f in the zip"
done
rm -f "$WINEPREFIX/dosdevices/z:"
cd "$folder"

# Wine's loader says "err:module:import_dll ... not found" for a missing library
export WINEDEBUG=-all,err+module
help="$(timeout 60 wine "C:\\$name\\kvoctl.exe" --help 2>"$out/kvoctl.err")" ||
  { cat "$out/kvoctl.err" >&2; fail "kvoctl.exe --help failed"; }
grep -q "kvoctl：KavoMT5多开管理器的命令行工具" <<<"$help" || fail "kvoctl.exe --help said: $help"

# a picture of the window as the trader sees it (the program's own screenshot setting)
KVO_SCREENSHOT_FILE='C:\window.png' KVO_SCREENSHOT_EVERY_S=2 \
  wine "C:\\$name\\kvo_manager.exe" >"$out/manager.out" 2>"$out/manager.err" &
manager=$!
shown=""
for _ in $(seq 120); do
  shown="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"")" && break
  kill -0 "$manager" 2>/dev/null || break
  sleep 0.5
done
if grep -q "import_dll\|not found" "$out/manager.err" "$out/kvoctl.err"; then
  cat "$out/manager.err" "$out/kvoctl.err" >&2
  fail "a library is missing"
fi
[ -n "$shown" ] || { cat "$out/manager.err" >&2; xwininfo -root -tree >&2; fail "no window titled $title"; }
echo "window: $(sed 's/^ *//' <<<"$shown" | head -1)"
for _ in $(seq 20); do [ -f "$WINEPREFIX/drive_c/window.png" ] && break; sleep 0.5; done
cp "$WINEPREFIX/drive_c/window.png" "$out/window.png" 2>/dev/null && echo "picture: $out/window.png"
echo "package test: the zip runs from a clean prefix"

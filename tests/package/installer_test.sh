#!/usr/bin/env bash
# The Windows installer made by CPack, run silently in a clean Wine prefix whose
# drives show no build folder, as a trader's VPS would meet it:
#   - a folder under Program Files or Windows is refused and nothing is written;
#   - a plain install goes to the user's AppData\Local\KavoMT5 with the Chinese
#     Start-menu and desktop shortcuts, and the installed manager shows its window;
#   - an upgrade while the manager runs is refused; with the manager closed, a
#     newer installer keeps every file the trader has (ledger, history, edited
#     settings and Prometheus token, the trading EA) byte for byte;
#   - the uninstaller removes the program, its shortcuts and its start at logon
#     and keeps the trader's files; an install into a chosen folder is found
#     again by the next installer; /PURGE removes the trader's files as well.
#   installer_test.sh BUILD_DIR OUT
set -uo pipefail
build="$1" out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
product="KavoMT5多开管理器"
fail() { echo "installer test: $*" >&2; exit 1; }

rm -rf "$out"; mkdir -p "$out/home" "$out/newer"
# the release's installer, and a newer version of it for the upgrade
(cd "$build" && cpack -G NSIS -B "$build/package" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
setup="$(ls "$build"/package/KavoMT5-*-win64-setup.exe 2>/dev/null | head -1)"
[ -f "$setup" ] || fail "no installer in $build/package"
echo "installer: $setup ($(du -k "$setup" | cut -f1) KB)"
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
newer="${version%.*}.$((${version##*.} + 1))"
(cd "$build" && cpack -G NSIS -B "$out/newer" -D CPACK_PACKAGE_VERSION="$newer" \
   -D CPACK_NSIS_COMPRESSOR=zlib >"$out/cpack-newer.log" 2>&1) ||
  { cat "$out/cpack-newer.log" >&2; fail "cpack of the newer installer failed"; }
setup_newer="$(ls "$out"/newer/KavoMT5-*-setup.exe | head -1)"

unset WINEPATH
export WINEPREFIX="$out/prefix" HOME="$out/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
source "$here/../../scripts/xdisplay.sh"
manager=""
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  kvo_xdisplay_stop
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm || exit 1
timeout 180 wine cmd /c exit >/dev/null 2>&1 || fail "Wine did not make the prefix"
timeout 60 wineserver -w
cp "$setup" "$WINEPREFIX/drive_c/setup.exe" && cp "$setup_newer" "$WINEPREFIX/drive_c/setup-newer.exe" ||
  fail "cannot copy the installers into the prefix"
rm -f "$WINEPREFIX/dosdevices/z:"
user="$(ls "$WINEPREFIX/drive_c/users" | grep -v '^Public$' | head -1)"
users="$WINEPREFIX/drive_c/users/$user"
local_dir="$users/AppData/Local/KavoMT5"
start_menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$product"
desktop="$users/Desktop"
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KavoMT5'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# runs the command line as cmd would (a /D= folder with spaces stays unquoted, as NSIS wants it)
win() { timeout 300 wine cmd /c "$*" >>"$out/wine.log" 2>&1; }
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
# the trader's files, each with its checksum
fingerprint() { (cd "$1" && sha256sum config.json kvo_history.sqlite kvo_manager.ini \
                   prometheus/kvo_metrics_token "resource/KavoVIP6.1客户.ex5" 2>&1); }
program_files=(kvo_manager.exe kvoctl.exe Qt6Core.dll platforms/qwindows.dll 使用说明.txt 卸载.exe)

# the manager shows its window from $1 (its title seen on the X display, from outside)
start_manager() {
  KVO_SCREENSHOT_FILE='C:\window.png' KVO_SCREENSHOT_EVERY_S=2 \
    wine "$1\\kvo_manager.exe" >"$out/manager.out" 2>"$out/manager.err" &
  manager=$!
  local shown=""
  for _ in $(seq 120); do
    shown="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$product\"")" && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$shown" ] || { cat "$out/manager.err" >&2; fail "the installed manager in $1 showed no window"; }
}
stop_manager() {
  kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; manager=""
  for _ in $(seq 40); do
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$product\"" || return 0
    sleep 0.5
  done
  fail "the manager's window stayed after it was ended"
}

# -- folders the manager must not live in: refused, nothing written
for folder in 'C:\Program Files\KavoMT5' 'C:\Program Files (x86)\KavoMT5' 'C:\windows\KavoMT5'; do
  win "C:\\setup.exe /S /D=$folder"; rc=$?
  [ "$rc" -eq 4 ] || fail "install into $folder: exit code $rc, expected 4 (refused)"
done
[ ! -e "$WINEPREFIX/drive_c/Program Files/KavoMT5" ] && [ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/KavoMT5" ] &&
  [ ! -e "$WINEPREFIX/drive_c/windows/KavoMT5" ] && [ ! -e "$local_dir" ] ||
  fail "a refused install wrote files"

# -- a plain install: the user's local application data, shortcuts in Chinese
win 'C:\setup.exe /S' || fail "silent install failed"
for f in "${program_files[@]}" kvo_manager.ini resource/README.md prometheus/kvo_metrics_token; do
  [ -f "$local_dir/$f" ] || fail "no $f in $local_dir"
done
for lnk in "$start_menu/$product.lnk" "$start_menu/使用说明.lnk" "$start_menu/卸载 $product.lnk" \
           "$desktop/$product.lnk"; do
  [ -f "$lnk" ] || fail "no shortcut $lnk"
done
[ "$(reg_value "$uninst_key" DisplayVersion)" = "$version" ] || fail "Add/Remove Programs does not show $version"
local_win="C:\\users\\$user\\AppData\\Local\\KavoMT5"
start_manager "$local_win"
for _ in $(seq 20); do [ -f "$WINEPREFIX/drive_c/window.png" ] && break; sleep 0.5; done
cp "$WINEPREFIX/drive_c/window.png" "$out/window.png" 2>/dev/null && echo "picture: $out/window.png"
echo "installed and started from $local_win"

# -- the trader's files: a ledger, a history, edited settings, the Prometheus token, the EA
cp "$here/fixtures/config.json" "$local_dir/config.json" || fail "no ledger fixture"
printf 'SQLite format 3\0 a history of this VPS\n' >"$local_dir/kvo_history.sqlite"
printf 'SUPPORT_CONTACT=交易者自己的设置\r\n' >"$local_dir/kvo_manager.ini"
printf 'the-traders-own-token\n' >"$local_dir/prometheus/kvo_metrics_token"
printf 'EA' >"$local_dir/resource/KavoVIP6.1客户.ex5"
before="$(fingerprint "$local_dir")"

# -- an upgrade while the manager runs is refused and changes nothing
win 'C:\setup-newer.exe /S'; rc=$?
[ "$rc" -eq 3 ] || fail "upgrade with the manager open: exit code $rc, expected 3 (refused)"
[ "$(reg_value "$uninst_key" DisplayVersion)" = "$version" ] || fail "the refused upgrade changed the version"
stop_manager

# -- the upgrade keeps every file the trader has
win 'C:\setup-newer.exe /S' || fail "the upgrade failed"
[ "$(reg_value "$uninst_key" DisplayVersion)" = "$newer" ] || fail "the upgrade did not install $newer"
after="$(fingerprint "$local_dir")"
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "the upgrade changed the trader's files"; }
echo "upgraded $version -> $newer, the trader's files kept"

# -- the uninstall removes the program, its shortcuts, its start at logon; keeps the trader's files
wine reg add "$run_key" /v KavoMT5 /d "\"$local_win\\kvo_manager.exe\" --autostart" /f >/dev/null 2>&1 ||
  fail "cannot write the Run key"
# called directly: cmd's command line would mangle the Chinese file name
timeout 300 wine "$local_win\\卸载.exe" /S >>"$out/wine.log" 2>&1 || fail "the uninstaller failed"
timeout 120 wineserver -w   # the uninstaller runs from a copy in %TEMP%
for f in "${program_files[@]}"; do [ ! -e "$local_dir/$f" ] || fail "the uninstall left $f"; done
for lnk in "$start_menu" "$desktop/$product.lnk"; do [ ! -e "$lnk" ] || fail "the uninstall left $lnk"; done
[ -z "$(reg_value "$uninst_key" DisplayName)" ] || fail "the uninstall left its Add/Remove Programs entry"
[ -z "$(reg_value "$run_key" KavoMT5)" ] || fail "the uninstall left the start at logon"
after="$(fingerprint "$local_dir")"
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "the uninstall touched the trader's files"; }
echo "uninstalled, the trader's files kept"

# -- a chosen folder: found again by the next installer; /PURGE removes the trader's files too
chosen="$WINEPREFIX/drive_c/Trading Kavo"
win 'C:\setup.exe /S /D=C:\Trading Kavo' || fail "install into a chosen folder failed"
[ -f "$chosen/kvo_manager.exe" ] || fail "nothing installed in the chosen folder"
start_manager 'C:\Trading Kavo'
stop_manager
cp "$here/fixtures/config.json" "$chosen/config.json"
win 'C:\setup-newer.exe /S' || fail "the upgrade of the chosen folder failed"
[ ! -e "$local_dir/kvo_manager.exe" ] || fail "the upgrade went to the default folder, not the installed one"
[ -f "$chosen/config.json" ] || fail "the upgrade of the chosen folder lost the ledger"
timeout 300 wine 'C:\Trading Kavo\卸载.exe' /S /PURGE >>"$out/wine.log" 2>&1 ||
  fail "the uninstaller with /PURGE failed"
timeout 120 wineserver -w
[ ! -e "$chosen" ] || { find "$chosen" >&2; fail "/PURGE left files in the chosen folder"; }
echo "installer test: install, upgrade and uninstall keep the trader's files"

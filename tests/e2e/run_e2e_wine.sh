#!/usr/bin/env bash
# The whole-system test of the Windows build under Wine: the demo machine made
# into a Wine prefix of its own (every terminal64.exe the Windows stand-in), an
# X server with a window manager, the manager's window with the test driver
# inside (kvo_e2e.exe); the prefix's wineserver, and with it every process the
# test started, is ended afterwards.
#   run_e2e_wine.sh KVO_E2E_EXE MT5SIM_EXE KVOCTL_EXE OUT
set -uo pipefail
e2e="$1" sim="$2" kvoctl="$3" out="$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out"; mkdir -p "$out/home"
"$here/../../scripts/demo_machine.sh" "$out/machine" "$sim" || exit 1
# HOME of its own, and no menu entries made from the test's shortcuts: Wine
# links the prefix's Desktop and Documents into $HOME and mirrors shortcuts there
export WINEPREFIX="$out/machine/prefix" HOME="$out/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
export KVO_APP_DIR="$(windows_path "$out/machine/app")" KVO_E2E_OUT="$(windows_path "$out")"
export KVO_SIM_STATUS_PERIOD_MS=1000 KVO_MT5_PYTHON=false

source "$here/../../scripts/xdisplay.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1
  kvo_xdisplay_stop
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm || exit 1

# Wine makes a prefix around the demo machine's layout, keeping its drives and files
timeout 180 wine cmd /c exit >/dev/null 2>&1 || { echo "Wine did not make the prefix" >&2; exit 1; }
wineserver -p >/dev/null 2>&1
# the demo machine brought its own drives, so Wine made none: Z: is the host as usual
[ -e "$WINEPREFIX/dosdevices/z:" ] || ln -s / "$WINEPREFIX/dosdevices/z:"
# the user's folders as on Windows: folders of their own, not links into $HOME
for f in "$WINEPREFIX/drive_c/users/"*/{Desktop,Documents,Downloads,Music,Pictures,Videos}; do
  if [ -L "$f" ]; then rm "$f" && mkdir "$f"; fi
done
timeout 60 wine "$kvoctl" scan >/dev/null || { echo "kvoctl.exe scan failed" >&2; exit 1; }
timeout 300 wine "$e2e"
rc=$?
echo "screenshots and log: $out"
[ $rc -eq 0 ] || cat "$out/e2e.log" >&2
exit $rc

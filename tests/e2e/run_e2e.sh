#!/usr/bin/env bash
# The whole-system test: a demo machine, an X server with a window manager, the
# manager's window with the test driver inside (kvo_e2e); everything it started
# is ended.
#   run_e2e.sh KVO_E2E MT5SIM KVOCTL OUT
set -uo pipefail
e2e="$1" sim="$2" kvoctl="$3" out="$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out"; mkdir -p "$out"
"$here/../../scripts/demo_machine.sh" "$out/machine" "$sim"
export WINEPREFIX="$out/machine/prefix" KVO_APP_DIR="$out/machine/app"
export KVO_SIM_STATUS_PERIOD_MS=1000 KVO_MT5_PYTHON=false KVO_E2E_OUT="$out"
export XDG_CONFIG_HOME="$out/config"

source "$here/../../scripts/xdisplay.sh"
cleanup() {
  "$kvoctl" stop >/dev/null 2>&1
  kvo_xdisplay_stop
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm || exit 1

"$kvoctl" scan >/dev/null
timeout 200 "$e2e"
rc=$?
echo "screenshots and log: $out"
[ $rc -eq 0 ] || cat "$out/e2e.log" >&2
exit $rc

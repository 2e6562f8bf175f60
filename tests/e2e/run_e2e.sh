#!/usr/bin/env bash
# The whole-system test: a demo machine, an X server with a window manager, the
# real manager with the test driver inside; everything it started is ended.
#   run_e2e.sh KVO_MANAGER DRIVER MT5SIM KVOCTL OUT
set -uo pipefail
manager="$1" driver="$2" sim="$3" kvoctl="$4" out="$5"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out"; mkdir -p "$out"
"$here/../../scripts/demo_machine.sh" "$out/machine" "$sim"
export WINEPREFIX="$out/machine/prefix" KVO_APP_DIR="$out/machine/app"
export KVO_SIM_STATUS_PERIOD_MS=1000 KVO_MT5_PYTHON=false KVO_E2E_OUT="$out" KVO_E2E_DRIVER="$driver"
export XDG_CONFIG_HOME="$out/config"

source "$here/../../scripts/xdisplay.sh"
cleanup() {
  "$kvoctl" stop >/dev/null 2>&1
  kvo_xdisplay_stop
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm || exit 1

"$kvoctl" scan >/dev/null
timeout 200 "$manager"
rc=$?
echo "screenshots and log: $out"
[ $rc -eq 0 ] || cat "$out/e2e.log" >&2
exit $rc

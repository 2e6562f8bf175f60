#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$KVO_ROOT"

usage() {
  cat <<'TEXT'
./run.sh [--demo]          install what is missing, build, start the manager's window
./run.sh kvoctl ARGS...    the command-line companion instead (./run.sh kvoctl --help)

Which terminals it manages:
  - your own Wine prefix (WINEPREFIX, default ~/.wine) when it holds a MetaTrader 5
    installation or portable terminals;
  - otherwise, or with --demo, a demo machine made afresh under build/demo: an "installed"
    terminal (1, 主) and four portable terminals D:\MT5-2 ... D:\MT5-5, all of them stand-in
    terminals (no Wine needed), two of them running with figures that move. Start the
    others, arrange their windows, send commands, create and delete terminals.
Without a display (no DISPLAY) it runs under Xvfb with a window manager and saves a
picture of the window every 5 seconds to build/screenshot.png, until you press Ctrl-C.
Stopping the manager stops the demo's terminals.
TEXT
}

demo=0
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --demo) demo=1; shift ;;
  kvoctl) ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac

kvo_install "${KVO_PKGS_NATIVE[@]}"
kvo_say "building"
kvo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
kvoctl="$KVO_ROOT/build/tools/kvoctl/kvoctl"

if [ "${1:-}" = kvoctl ]; then
  shift
  exec "$kvoctl" "$@"
fi

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
if [ "$demo" = 0 ] && [ -d "$WINEPREFIX/dosdevices" ] &&
   [ "$("$kvoctl" scan --count 2>/dev/null || echo 0)" -gt 0 ]; then
  kvo_say "managing the terminals of the Wine prefix $WINEPREFIX"
else
  demo=1
  demo_dir="$KVO_ROOT/build/demo"
  kvo_say "no MetaTrader 5 in $WINEPREFIX: starting on the demo machine in $demo_dir (./run.sh --help)"
  scripts/demo_machine.sh "$demo_dir" "$KVO_ROOT/build/tools/mt5sim/mt5sim"
  export WINEPREFIX="$demo_dir/prefix" KVO_APP_DIR="$demo_dir/app"
  export KVO_SIM_STATUS_PERIOD_MS=3000 KVO_MT5_PYTHON=false
  "$kvoctl" scan >/dev/null
fi

source "$KVO_ROOT/scripts/xdisplay.sh"
cleanup() {
  [ -n "${manager_pid:-}" ] && kill "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
  [ "$demo" = 1 ] && "$kvoctl" stop >/dev/null 2>&1 || true
  kvo_xdisplay_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # its own session: Ctrl-C ends the manager first and the display after it
  KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm --detach
  kvo_say "no display: running under Xvfb $DISPLAY with openbox"
  export KVO_SCREENSHOT_FILE="$KVO_ROOT/build/screenshot.png"
  kvo_say "a picture of the window every 5 s: $KVO_SCREENSHOT_FILE (Ctrl-C ends)"
fi

[ "$demo" = 1 ] && "$kvoctl" start 1 2 >/dev/null
# in the background, so that Ctrl-C or a stop signal reaches the cleanup at once
"$KVO_ROOT/build/ui/kvo_manager" &
manager_pid=$!
wait "$manager_pid"
manager_pid=

#!/usr/bin/env bash
# A virtual X display (Xvfb, 960x540 unless KVO_XDISPLAY_SCREEN says otherwise)
# for the tests that need windows and for run.sh on a machine without a screen,
# with openbox as window manager when asked for.
#
#   xdisplay.sh [--wm] COMMAND [ARGS...]   runs the command on a display of its own, then ends it
#   source xdisplay.sh; kvo_xdisplay_start [--wm] [--detach]; ...; kvo_xdisplay_stop
#
# --detach starts the server and the window manager in a session of their own,
# so that a Ctrl-C at the terminal reaches the program on the display but not
# the display itself: the caller ends that first and the display after it.
#
# Safe under `set -eu`. Each display gets a random free number (never a lock file's), so runs side by
# side never share one. A watcher ends the server and the window manager if
# the caller dies without stopping them.

# The window manager is up once the root names its check window.
_kvo_wm_up() {
  local out
  out="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" || return 1
  [[ "$out" == *"window id"* ]]
}

kvo_xdisplay_start() {
  local wm=0 detach="" arg
  for arg in "$@"; do
    case "$arg" in
      --wm) wm=1 ;;
      --detach) detach=setsid ;;
    esac
  done
  local screen="${KVO_XDISPLAY_SCREEN:-960x540x24}" owner=$$ n="" _i
  KVO_XVFB_PID="" KVO_WM_PID=""
  # A random number far from the usual ones: a display number freed a moment
  # ago may still lose its socket to the server that is going away.
  for _ in $(seq 20); do
    n=$((200 + RANDOM % 800))
    [ -e "/tmp/.X$n-lock" ] && continue
    $detach Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset >/dev/null 2>&1 &
    KVO_XVFB_PID=$!
    for _i in $(seq 200); do
      kill -0 "$KVO_XVFB_PID" 2>/dev/null || break
      xprop -display ":$n" -root >/dev/null 2>&1 && break
      sleep 0.05
    done
    if kill -0 "$KVO_XVFB_PID" 2>/dev/null && xprop -display ":$n" -root >/dev/null 2>&1; then
      break
    fi
    kill "$KVO_XVFB_PID" 2>/dev/null || true
    wait "$KVO_XVFB_PID" 2>/dev/null || true
    KVO_XVFB_PID=""
  done
  if [ -z "$KVO_XVFB_PID" ]; then
    echo "xdisplay: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
  if [ "$wm" = 1 ]; then
    $detach openbox --sm-disable >/dev/null 2>&1 &
    KVO_WM_PID=$!
    for _i in $(seq 200); do
      _kvo_wm_up && break
      sleep 0.05
    done
    if ! _kvo_wm_up; then
      echo "xdisplay: openbox did not start" >&2
      kvo_xdisplay_stop
      return 1
    fi
  fi
  # the watcher: it goes when the caller goes, and takes the server along
  ( trap '' HUP INT TERM
    while kill -0 "$owner" 2>/dev/null; do sleep 1; done
    kill ${KVO_WM_PID:+"$KVO_WM_PID"} "$KVO_XVFB_PID" 2>/dev/null ) >/dev/null 2>&1 &
  KVO_XWATCH_PID=$!
  return 0
}

kvo_xdisplay_stop() {
  local p _i
  for p in ${KVO_WM_PID:-} ${KVO_XVFB_PID:-}; do
    kill "$p" 2>/dev/null || continue
    # a window manager busy with a backlog may not hear TERM for a long time
    for _i in $(seq 50); do
      kill -0 "$p" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ -n "${KVO_XWATCH_PID:-}" ]; then kill "$KVO_XWATCH_PID" 2>/dev/null || true; fi
  KVO_WM_PID="" KVO_XVFB_PID="" KVO_XWATCH_PID=""
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  wm_flag=""
  if [ "${1:-}" = "--wm" ]; then
    wm_flag="--wm"
    shift
  fi
  [ $# -gt 0 ] || { echo "usage: xdisplay.sh [--wm] COMMAND [ARGS...]" >&2; exit 2; }
  kvo_xdisplay_start $wm_flag || exit 1
  trap 'kvo_xdisplay_stop' EXIT
  trap 'exit 143' TERM INT HUP
  rc=0
  "$@" || rc=$?
  exit "$rc"
fi

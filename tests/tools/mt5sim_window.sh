#!/usr/bin/env bash
# Runs inside a virtual display: the stand-in terminal shows one window named
# and placed the way the manager expects, with its process id on it.
# mt5sim_window.sh <stand-in terminal> <scratch folder>
set -eu
sim="$1" work="$2"
rm -rf "$work"
dir="$work/prefix/drive_d/MT5-3"
mkdir -p "$work/prefix/dosdevices" "$dir/Config"
ln -s ../drive_d "$work/prefix/dosdevices/d:"
cp "$sim" "$dir/terminal64.exe"
printf 'Login=5012345\r\nServer=Demo-1\r\n' > "$dir/Config/common.ini"
printf '\377\376' > "$dir/Config/terminal.ini"
printf '[Window]\r\nLeft=10\r\nTop=20\r\nRight=522\r\nBottom=476\r\n' | iconv -f utf-8 -t utf-16le >> "$dir/Config/terminal.ini"
export WINEPREFIX="$work/prefix" KVO_SIM_EA=0

(exec -a 'D:\MT5-3\terminal64.exe' "$dir/terminal64.exe" /portable) &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
title='5012345 - Demo-1: Demo Account - Hedge - MetaTrader 5'
win=""
for _ in $(seq 100); do
  win=$(xwininfo -root -children | grep -F "\"$title\"" | awk '{print $1}' || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window titled '$title'"; xwininfo -root -children; exit 1; }
props=$(xprop -id "$win" _NET_WM_NAME WM_NAME _NET_WM_PID)
echo "$props"
echo "$props" | grep -qF "_NET_WM_NAME(UTF8_STRING) = \"$title\""
echo "$props" | grep -qF "WM_NAME(STRING) = \"$title\""
echo "$props" | grep -qF "_NET_WM_PID(CARDINAL) = $pid"
geometry=$(xwininfo -id "$win")
echo "$geometry" | grep -q "Absolute upper-left X: *10$"
echo "$geometry" | grep -q "Absolute upper-left Y: *20$"
echo "$geometry" | grep -q "Width: 512$"
echo "$geometry" | grep -q "Height: 456$"
rm -rf "$work"
echo "window ok"

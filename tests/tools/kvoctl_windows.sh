#!/usr/bin/env bash
# Runs inside a virtual display with a window manager (scripts/xdisplay.sh --wm):
# kvoctl windows, arrange, minimize, restore and show against two stand-in
# terminals, one logged in (found by its login) and one not (found by its program).
# kvoctl_windows.sh <kvoctl> <stand-in terminal> <scratch folder>
set -eu
kvoctl="$1" sim="$2" work="$3"
source "$(dirname "$0")/fake_prefix.sh"
for n in 2 3; do
  dir="$prefix/drive_d/MT5-$n"
  { printf '\377\376'; printf '[Window]\r\nLeft=100\r\nTop=100\r\nRight=400\r\nBottom=300\r\n' | iconv -f utf-8 -t utf-16le; } \
    > "$dir/Config/terminal.ini"
done
printf 'Login=502\r\nServer=Demo-1\r\n' > "$prefix/drive_d/MT5-2/Config/common.ini"
printf '[Common]\r\n' > "$prefix/drive_d/MT5-3/Config/common.ini"
cat > "$work/app/config.json" <<'EOF'
{
  "term_root": "D:\\",
  "accounts": [
    {"name": "二号", "login": "502", "term_index": 2},
    {"name": "三号", "login": "", "term_index": 3}
  ]
}
EOF
printf 'D:\\MT5-2 = 2\r\nD:\\MT5-3 = 3\r\n' > "$work/app/terminals.ini"
export KVO_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" WINEPREFIX="$prefix" USER=trader

fail() {
  echo "FAILED: $*" >&2
  "$kvoctl" stop >/dev/null 2>&1 || true
  exit 1
}
trap '"$kvoctl" stop >/dev/null 2>&1 || true' EXIT

# out=$(run RC ARGS...): kvoctl's output; its exit code must be RC
run() {
  local want="$1" rc=0 out
  shift
  out="$(timeout 30 "$kvoctl" "$@" 2>&1)" || rc=$?
  [ "$rc" = "$want" ] || fail "kvoctl $*: exit $rc, wanted $want: $out"
  printf '%s' "$out"
}

# The X id of terminal n's first window, from `kvoctl windows --json`.
window_of() {
  run 0 windows "$1" --json | python3 -c 'import json,sys; w=json.load(sys.stdin)[0]["windows"]; print(hex(w[0]["handle"]) if w else "")'
}

# "x y w h" of a window's outer rectangle: the client with the manager's frame.
outer_rect() {
  local info x y w h ext l r t b
  info="$(xwininfo -id "$1")"
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/.*Width: *//p' <<<"$info")
  h=$(sed -n 's/.*Height: *//p' <<<"$info")
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r l r t b <<<"${ext:-0,0,0,0}"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# wait_for COMMAND...: polls for up to 10 s
wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
rect_is() { [ "$(outer_rect "$1")" = "$2" ]; }
state_is() { xprop -id "$1" WM_STATE | grep -q "window state: $2"; }
active_is() { xprop -root _NET_ACTIVE_WINDOW | grep -qi "window id # $1\$"; }

out=$(run 0 windows)
grep -q "未找到窗口" <<<"$out" || fail "windows before the start: $out"
run 0 start >/dev/null
# terminal 3 shows no login: the program rule finds it once a snapshot has its process
w2="" w3=""
for _ in $(seq 100); do
  w2=$(window_of 2) w3=$(window_of 3)
  [ -n "$w2" ] && [ -n "$w3" ] && break
  sleep 0.2
done
[ -n "$w2" ] && [ -n "$w3" ] || fail "the windows never showed: $(run 0 windows)"
out=$(run 0 windows)
echo "$out"
grep -qE "^2 +$w2 +登录号 +502 - Demo-1: Demo Account - Hedge - MetaTrader 5$" <<<"$out" || fail "table: $out"
grep -qE "^3 +$w3 +程序 +MetaTrader 5$" <<<"$out" || fail "table: $out"
grep -q "共 2 个窗口" <<<"$out" || fail "table: $out"

out=$(run 0 arrange grid)
[ "$out" = "已按 2 列排列 2 个窗口" ] || fail "arrange grid: $out"
wait_for rect_is "$w2" "0 0 480 492" || fail "grid: terminal 2 at $(outer_rect "$w2")"
wait_for rect_is "$w3" "480 0 480 492" || fail "grid: terminal 3 at $(outer_rect "$w3")"
saved=$(iconv -f utf-16 -t utf-8 "$prefix/drive_d/MT5-3/Config/terminal.ini" | tr -d '\r' | tr '\n' ' ')
[ "$saved" = "[Window] Left=480 Top=0 Right=960 Bottom=492 " ] || fail "saved rectangle: $saved"

out=$(run 0 arrange stagger --cols 2)
[ "$out" = "已错落排列 2 个窗口" ] || fail "arrange stagger: $out"
wait_for rect_is "$w3" "480 0 480 369" || fail "stagger: terminal 3 at $(outer_rect "$w3")"
out=$(run 0 arrange cascade)
[ "$out" = "已层叠 2 个窗口" ] || fail "arrange cascade: $out"
wait_for rect_is "$w3" "30 30 691 388" || fail "cascade: terminal 3 at $(outer_rect "$w3")"
run 2 arrange cascade --cols 2 >/dev/null
run 2 arrange rows >/dev/null

out=$(run 0 minimize)
[ "$out" = "已最小化 2 个窗口" ] || fail "minimize: $out"
wait_for state_is "$w2" Iconic || fail "minimize: terminal 2 not iconic"
wait_for state_is "$w3" Iconic || fail "minimize: terminal 3 not iconic"
out=$(run 0 restore)
[ "$out" = "已还原 2 个窗口" ] || fail "restore: $out"
wait_for state_is "$w2" Normal || fail "restore: terminal 2 still iconic"
wait_for state_is "$w3" Normal || fail "restore: terminal 3 still iconic"

out=$(run 0 show 2)
[ "$out" = "已显示 1 个窗口" ] || fail "show 2: $out"
wait_for active_is "$w2" || fail "show 2: not active: $(xprop -root _NET_ACTIVE_WINDOW)"
xprop -id "$w2" _NET_WM_STATE | grep -q ABOVE && fail "show 2: left topmost"
run 2 show 9 >/dev/null  # not in the ledger

run 0 stop >/dev/null
for _ in $(seq 100); do
  grep -q "未找到窗口" <<<"$(run 0 windows 2)" && break
  sleep 0.1
done
out=$(run 1 show 2)
[ "$out" = "未找到窗口" ] || fail "show after the stop: $out"
rm -rf "$work"
echo "kvoctl windows ok"

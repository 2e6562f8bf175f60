#!/usr/bin/env bash
# kvoctl watch against two stand-in terminals without a display: the guard
# switched on and off, the watchdog run until SIGINT starting a guarded
# terminal, starting it again after a crash, leaving it alone after the
# user's stop, and a second watchdog refused while the first holds the lock.
# kvoctl_watch.sh <kvoctl> <stand-in terminal> <scratch folder>
set -eu
kvoctl="$1" sim="$2" work="$3"
source "$(dirname "$0")/fake_prefix.sh"
for n in 2 3; do
  dir="$prefix/drive_d/MT5-$n"
  printf 'Login=50%s\r\nServer=Demo-1\r\n' "$n" > "$dir/Config/common.ini"
done
cat > "$work/app/config.json" <<'JSON'
{
  "term_root": "D:\\",
  "accounts": [
    {"name": "二号", "login": "502", "term_index": 2},
    {"name": "三号", "login": "503", "term_index": 3}
  ]
}
JSON
printf 'D:\\MT5-2 = 2\r\nD:\\MT5-3 = 3\r\n' > "$work/app/terminals.ini"
export KVO_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" WINEPREFIX="$prefix" USER=trader
unset DISPLAY

runner=""
cleanup() {
  if [ -n "$runner" ]; then kill "$runner" 2>/dev/null || true; wait "$runner" 2>/dev/null || true; fi
  "$kvoctl" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/run.out" ] && { echo "--- watch --run said:"; cat "$work/run.out" "$work/run.err"; } >&2
  exit 1
}
# Polls until the command succeeds; false after 60 s.
until_true() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.2; done
  return 1
}
expect_rc() {  # expect_rc RC ARGS...: kvoctl ARGS exits with RC; output in $out
  local want="$1" rc=0; shift
  out=$("$kvoctl" "$@" 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "kvoctl $*: exit $rc, wanted $want: $out"
}
online() { "$kvoctl" online --json | tr -d ' \n' | grep -q "\"term_index\":$1,\"online\":true"; }
said() { grep -q "$1" "$work/run.out"; }
count() { grep -c "$1" "$work/run.out" || true; }

expect_rc 0 watch
[[ "$out" == *"没有守护的终端。"* && "$out" == *"看守进程：未运行"* ]] || fail "watch, nothing guarded: $out"
expect_rc 0 watch on 2
[[ "$out" == *"已开启守护: 2"* ]] || fail "watch on 2: $out"
expect_rc 2 watch on 7          # not in the ledger
expect_rc 2 watch sideways 2    # neither on nor off
expect_rc 2 watch on            # no number
expect_rc 0 watch on 3
expect_rc 0 watch off 3
expect_rc 0 watch
[[ "$out" =~ 2\ +二号\ +离线\ +- ]] || fail "watch, 2 guarded: $out"
[[ "$out" != *"三号"* ]] || fail "watch lists an unguarded terminal: $out"
[ -f "$work/app/kvo_watch.json" ] || fail "no kvo_watch.json"
grep -q '"guarded"' "$work/app/config.json" && fail "the guard went into config.json"

# the watchdog starts the guarded, offline terminal 2, never 3
"$kvoctl" watch --run --interval 0.2 --grace 0.5 >"$work/run.out" 2>"$work/run.err" &
runner=$!
until_true said "terminal_restarted 2" || fail "terminal 2 was not started"
online 2 || fail "terminal 2 not online"
online 3 && fail "unguarded terminal 3 started"

# a second watchdog is refused while the first holds the lock
expect_rc 3 watch --run --interval 0.2
[[ "$out" == *"--wait"* ]] || fail "the refusal does not say what to do: $out"
expect_rc 0 watch
[[ "$out" == *"看守进程：运行中"* ]] || fail "watch does not see the running watchdog: $out"

# a crash: the terminal's process ended behind the manager's back
pid=""
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/exe" 2>/dev/null)" = "$prefix/drive_d/MT5-2/terminal64.exe" ] && pid="${p#/proc/}"
done
[ -n "$pid" ] || fail "no process of terminal 2"
kill -KILL "$pid"
until_true said "terminal_died 2" || fail "the crash was not seen"
restarted_twice() { [ "$(count "terminal_restarted 2")" = 2 ]; }
until_true restarted_twice || fail "terminal 2 was not started again"
until_true online 2 || fail "terminal 2 not online again"

# the user's stop is noted and left alone
expect_rc 0 stop 2
expect_rc 0 watch
[[ "$out" =~ 2\ +二号\ +(在线|离线)\ +[0-9]{4}-[0-9]{2}-[0-9]{2} ]] || fail "no user stop listed: $out"
until_true bash -c "! \"$kvoctl\" online --json | tr -d ' \n' | grep -q '\"term_index\":2,\"online\":true'" \
  || fail "terminal 2 did not stop"
sleep 2  # ten passes
online 2 && fail "the watchdog started a terminal the user stopped"
[ "$(count "terminal_restarted 2")" = 2 ] || fail "started again after the user's stop"

# SIGINT ends it with exit 0
kill -INT "$runner"
rc=0; wait "$runner" || rc=$?
runner=""
[ "$rc" = 0 ] || fail "watch --run exit $rc after SIGINT"
grep -q "看守已结束" "$work/run.err" || fail "no closing line"
# every event also went to the event log
[ "$(grep -c "" "$work/app/kvo_events.log" 2>/dev/null || echo 0)" -ge 3 ] \
  || fail "the events are not in kvo_events.log: $(cat "$work/app/kvo_events.log" 2>/dev/null)"
echo "kvoctl watch: all checks passed"

#!/usr/bin/env bash
# Something other than a file where the manager keeps its own files: a FIFO
# (which blocks whoever opens it) or a folder in place of config.json,
# kept_accounts.json, kvo_watch.json, terminals.ini, kvo_manager.ini and
# kvo_events.log. Every command that reads them ends instead of waiting for
# ever; a hang ends in the test's time limit. Then the watchdog's lock file
# as a folder and as a dangling link: told apart from a lock another
# process holds.
# kvoctl_not_files.sh <kvoctl> <stand-in terminal> <scratch folder>
set -eu
kvoctl="$1" sim="$2" work="$3"
source "$(dirname "$0")/fake_prefix.sh"
export KVO_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" WINEPREFIX="$prefix" USER=trader
unset DISPLAY
app="$work/app"
fail() { echo "FAILED: $*" >&2; exit 1; }

commands=("ledger" "scan" "watch" "alert test" "risk --act")
for file in config.json kept_accounts.json kvo_watch.json terminals.ini kvo_manager.ini kvo_events.log; do
  for kind in fifo folder; do
    for cmd in "${commands[@]}"; do
      echo "$kind $file: kvoctl $cmd"
      rm -rf "$app" && mkdir -p "$app"
      if [ "$kind" = fifo ]; then mkfifo "$app/$file"; else mkdir "$app/$file"; fi
      # shellcheck disable=SC2086
      "$kvoctl" $cmd >"$work/out" 2>&1 </dev/null || true
    done
  done
done

# kvo_watch.json that cannot be read is said, not taken for "nothing guarded"
rm -rf "$app" && mkdir -p "$app" && mkfifo "$app/kvo_watch.json"
rc=0; out=$("$kvoctl" watch 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "watch over a FIFO: exit $rc: $out"
[[ "$out" == *"kvo_watch.json 无法读取"* && "$out" != *"没有守护的终端"* ]] || fail "watch over a FIFO: $out"

# the watchdog's lock that cannot be a lock
for kind in folder "dangling link"; do
  rm -rf "$app" && mkdir -p "$app"
  if [ "$kind" = folder ]; then mkdir "$app/kvo_watchdog.lock"; else ln -s "$work/nowhere/lock" "$app/kvo_watchdog.lock"; fi
  rc=0; out=$("$kvoctl" watch 2>&1) || rc=$?
  [ "$rc" = 0 ] || fail "watch, lock a $kind: exit $rc: $out"
  [[ "$out" == *"看守进程：无法判断"*"kvo_watchdog.lock 无法使用"* && "$out" != *"运行中"* ]] \
    || fail "watch, lock a $kind: $out"
  rc=0; out=$("$kvoctl" watch --run --interval 0.2 2>&1 </dev/null) || rc=$?
  [ "$rc" = 1 ] || fail "watch --run, lock a $kind: exit $rc: $out"
  [[ "$out" == *"kvo_watchdog.lock 无法使用"* && "$out" != *"另一个进程"* ]] \
    || fail "watch --run, lock a $kind: $out"
  grep -q "kvo_watchdog.lock 无法使用" "$app/kvo_events.log" || fail "lock a $kind: not in the event log"
  [ ! -e "$work/nowhere" ] || fail "the lock was made through the link"
done
echo "kvoctl over things that are not files: all checks passed"

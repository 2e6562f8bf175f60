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

# A file of the program's that cannot be read is never written over: the
# command says why and exits 1, and what stands there stays.
for kind in fifo folder "link to /dev/zero" garbage; do
  for file in config.json terminals.ini; do
    rm -rf "$app" && mkdir -p "$app"
    case "$kind" in
      fifo) mkfifo "$app/$file" ;;
      folder) mkdir "$app/$file" ;;
      "link to /dev/zero") ln -s /dev/zero "$app/$file" ;;
      garbage) printf '\xff\xfe\xe9 not the file' >"$app/$file" ;;
    esac
    before=$(stat -c '%F %i' "$app/$file")
    cmds=(scan "create 1")
    [ "$file" = terminals.ini ] || cmds+=("remove 2 --yes")
    for cmd in "${cmds[@]}"; do
      rc=0
      # shellcheck disable=SC2086
      out=$("$kvoctl" $cmd 2>&1 </dev/null) || rc=$?
      [ "$rc" = 1 ] || fail "$kind $file, $cmd: exit $rc: $out"
      [[ "$out" == *"$file"* ]] || fail "$kind $file, $cmd: the file is not named: $out"
      [ "$(stat -c '%F %i' "$app/$file")" = "$before" ] || fail "$kind $file, $cmd: written over"
    done
    [ "$file" = terminals.ini ] || [ ! -e "$app/terminals.ini" ] || fail "$kind $file: a scan went ahead"
  done
done
rm -rf "$app" && mkdir -p "$app" && printf '{"accounts": [' >"$app/config.json"
rc=0; out=$("$kvoctl" ledger 2>&1) || rc=$?
[ "$rc" = 1 ] && [[ "$out" == *"配置读取失败"*"未能载入，命令未执行"* ]] || fail "ledger, broken: exit $rc: $out"
[ "$(cat "$app/config.json.bad")" = '{"accounts": [' ] || fail "no config.json.bad"

# kvo_manager.ini that cannot be read: said, not "no webhook"
for kind in fifo folder; do
  rm -rf "$app" && mkdir -p "$app"
  if [ "$kind" = fifo ]; then mkfifo "$app/kvo_manager.ini"; else mkdir "$app/kvo_manager.ini"; fi
  rc=0; out=$("$kvoctl" alert test 2>&1) || rc=$?
  [ "$rc" = 1 ] && [[ "$out" == *"kvo_manager.ini 无法读取"* && "$out" != *"没有配置"* ]] \
    || fail "alert test, ini a $kind: exit $rc: $out"
  rc=0; out=$(echo s3cret | "$kvoctl" alert protect-secret 2>&1) || rc=$?
  [ "$rc" = 1 ] || fail "protect-secret, ini a $kind: exit $rc: $out"
  [ "$kind" != folder ] || [ -d "$app/kvo_manager.ini" ] || fail "protect-secret wrote over the folder"
done

# an emptied kvo_watch.json lost its guards: said, and kept aside
rm -rf "$app" && mkdir -p "$app" && : >"$app/kvo_watch.json"
rc=0; out=$("$kvoctl" watch 2>&1) || rc=$?
[ "$rc" = 1 ] && [[ "$out" == *"所有守护已停止"* && "$out" != *"没有守护的终端"* ]] || fail "watch, empty: exit $rc: $out"
[ -e "$app/kvo_watch.json.bad" ] || fail "watch, empty: no kvo_watch.json.bad"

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

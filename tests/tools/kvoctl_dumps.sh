#!/usr/bin/env bash
# kvoctl writes no core dump (unless KVO_CORE_DUMPS=1): its core size limit,
# read from /proc while it runs, is 0. A risk check over reporters whose
# documents do not parse keeps it running long enough to look (each is read
# three times with a wait between).
# kvoctl_dumps.sh <kvoctl> <scratch folder>
set -eu
kvoctl="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/app" "$work/config" "$work/prefix/dosdevices" "$work/prefix/drive_d"
ln -s ../drive_d "$work/prefix/dosdevices/d:"
accounts=""
for n in $(seq 1 4); do
  mkdir -p "$work/prefix/drive_d/MT5-$n/MQL5/Files"
  echo '{broken' >"$work/prefix/drive_d/MT5-$n/MQL5/Files/mt_status.json"
  accounts="$accounts${accounts:+, }{\"term_index\": $n}"
done
echo "{\"term_root\": \"D:\\\\\", \"accounts\": [$accounts]}" >"$work/app/config.json"
export KVO_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" WINEPREFIX="$work/prefix"

# core_limit [ENV...]: the "Max core file size" soft limit of a running kvoctl risk
core_limit() {
  env "$@" "$kvoctl" risk >/dev/null 2>&1 &
  local pid=$! limit=""
  # once kvoctl runs (not the shell forked for it), its first line has set the limit
  for _ in $(seq 100); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q " risk" && break
    sleep 0.02
  done
  sleep 0.3
  limit=$(awk '/^Max core file size/ {print $5}' "/proc/$pid/limits" 2>/dev/null || true)
  wait "$pid" || true
  echo "$limit"
}

ulimit -S -c unlimited
off=$(core_limit KVO_CORE_DUMPS=)
[ "$off" = "0" ] || { echo "kvoctl runs with core size limit '$off', not 0"; exit 1; }
kept=$(core_limit KVO_CORE_DUMPS=1)
[ "$kept" = "unlimited" ] || { echo "with KVO_CORE_DUMPS=1 the limit is '$kept'"; exit 1; }
rm -rf "$work"
echo "kvoctl dumps ok"

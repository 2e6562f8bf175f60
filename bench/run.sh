#!/usr/bin/env bash
# The scan and clone benchmarks, each measured in one run against the system's
# own tool on the same tree:
#   scan:  the core's machine scan against find with the same depth limit and
#          exclusions, over a synthetic data drive with terminals spread through it;
#   clone: the cleaned copy of a data folder against cp -a of the same folder.
# Prints the median of RUNS timings of each and the ratio (core / tool; at most
# 1.0 is the goal).
#
#   bench/run.sh [scan|clone|all] [WORK]
#
# WORK (default $TMPDIR/kvo-bench) needs about 1 GB for the scan and 6 GB for
# the clone; it is deleted afterwards unless KEEP=1. Sizes: FOLDERS (200000),
# TERMINALS (50), DATA_BYTES (2 GiB), DATA_FILES (20000); RUNS (5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
work="${2:-${TMPDIR:-/tmp}/kvo-bench}"
FOLDERS="${FOLDERS:-200000}" TERMINALS="${TERMINALS:-50}"
DATA_BYTES="${DATA_BYTES:-2147483648}" DATA_FILES="${DATA_FILES:-20000}" RUNS="${RUNS:-5}"

words=('$recycle.bin' master 母版 'program files' windows recycler 'system volume information'
       'kavomt5多开管理器' ridezo5ruzir)
lower_work="$(printf '%s' "$work" | tr '[:upper:]' '[:lower:]')"
for w in "${words[@]}"; do
  [[ "$lower_work" == *"$w"* ]] && { echo "WORK must not contain '$w': the scan would skip it" >&2; exit 2; }
done

cmake -S "$root" -B "$root/build" -DKVO_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kvo_bench -j2 >/dev/null
bench="$root/build/bench/kvo_bench"
mkdir -p "$work"
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# seconds a command takes (its output thrown away)
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

bench_scan() {
  local prefix="$work/prefix" drive="$work/drive"
  if [ ! -e "$work/drive.done" ]; then
    rm -rf "$drive"
    echo "making the drive: $("$bench" make-drive "$drive" "$FOLDERS" "$TERMINALS")"
    touch "$work/drive.done"
  fi
  mkdir -p "$prefix/dosdevices"
  ln -sfn "$drive" "$prefix/dosdevices/d:"
  # the scan's exclusions as find expressions; depth: folders down to 7 levels
  # below the root are listed, so entries down to 8 levels are looked at
  local prune=() w
  for w in "${words[@]}"; do prune+=(-ipath "*$w*" -o); done
  unset 'prune[${#prune[@]}-1]'
  local find_cmd=(env LC_ALL=C find "$drive" -maxdepth 8 -type d "(" "${prune[@]}" ")" -prune
                  -o -type f -name terminal64.exe -print)
  local scan_cmd=(env WINEPREFIX="$prefix" USER=kvo-bench "$bench" scan)

  local by_find by_scan
  by_find=$("${find_cmd[@]}" | wc -l)
  by_scan=$("${scan_cmd[@]}")
  echo "terminals found: scan $by_scan, find $by_find"
  [ "$by_find" = "$TERMINALS" ] && [ "$by_scan" = "$TERMINALS" ] || { echo "scan and find disagree" >&2; exit 1; }

  local s=() f=() i
  for ((i = 0; i < RUNS; i++)); do
    s+=("$(timed "${scan_cmd[@]}")")
    f+=("$(timed "${find_cmd[@]}")")
  done
  local sm fm
  sm=$(printf '%s\n' "${s[@]}" | median)
  fm=$(printf '%s\n' "${f[@]}" | median)
  echo "scan:  kvo ${sm} s, find ${fm} s, ratio $(ratio "$sm" "$fm")   (runs: kvo ${s[*]}; find ${f[*]})"
}

bench_clone() {
  local data="$work/data" a="$work/copy-kvo" b="$work/copy-cp"
  if [ ! -e "$work/data.done" ]; then
    rm -rf "$data"
    echo "making the data folder: $("$bench" make-data "$data" "$DATA_BYTES" "$DATA_FILES")"
    touch "$work/data.done"
  fi
  local k=() c=() i
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$a" "$b"
    sync
    if ((i % 2)); then
      c+=("$(timed cp -a "$data" "$b")"); sync
      k+=("$(timed "$bench" clone "$data" "$a")"); sync
    else
      k+=("$(timed "$bench" clone "$data" "$a")"); sync
      c+=("$(timed cp -a "$data" "$b")"); sync
    fi
  done
  diff -r "$a" "$b" >/dev/null || { echo "the two copies differ" >&2; exit 1; }
  rm -rf "$a" "$b"
  local km cm
  km=$(printf '%s\n' "${k[@]}" | median)
  cm=$(printf '%s\n' "${c[@]}" | median)
  echo "clone: kvo ${km} s, cp -a ${cm} s, ratio $(ratio "$km" "$cm")   (runs: kvo ${k[*]}; cp ${c[*]})"
}

case "$what" in
  scan) bench_scan ;;
  clone) bench_clone ;;
  all) bench_scan; bench_clone ;;
  *) echo "usage: bench/run.sh [scan|clone|all] [WORK]" >&2; exit 2 ;;
esac

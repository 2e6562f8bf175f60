#!/usr/bin/env bash
# The manager's start to first paint natively and under Wine, in one run, on
# the same demo machine (scripts/demo_machine.sh: an installed terminal and four
# portable ones, none running): bench/first_paint is the window as kvo_manager
# builds it, printing the wall clock at its first paint; the time counts from
# just before the program is started (for Wine: `wine first_paint.exe` with the
# prefix's wineserver already up). Also the size of the release zip.
#
#   bench/startup_wine.sh [RUNS]      (default 7; the first run of each is shown apart)
#
# Needs the Windows build with the window (Qt for MinGW-w64, as ./test.sh makes it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-7}"
[ -f "$root/build-win/CMakeCache.txt" ] || { echo "configure build-win first (./test.sh does)" >&2; exit 2; }
cmake -S "$root" -B "$root/build" -DKVO_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build" --target first_paint mt5sim -j2 >/dev/null
cmake -S "$root" -B "$root/build-win" -DKVO_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-win" --target first_paint mt5sim kvo_windows_runtime -j2 >/dev/null
(cd "$root/build-win" && cpack -G ZIP -B "$root/build-win/package" >/dev/null)

work="$(mktemp -d)"
source "$root/scripts/xdisplay.sh"
cleanup() {
  WINEPREFIX="$work/wine/prefix" wineserver -k >/dev/null 2>&1 || true
  kvo_xdisplay_stop
  rm -rf "$work"
}
trap cleanup EXIT
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm
"$root/scripts/demo_machine.sh" "$work/native" "$root/build/tools/mt5sim/mt5sim"
"$root/scripts/demo_machine.sh" "$work/wine" "$root/build-win/bin/mt5sim.exe"
mkdir -p "$work/home"

now_ms() { printf '%.0f\n' "$(awk -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t * 1000 }')"; }
# one run: milliseconds from the start of the command to the first paint it reports
one_run() {
  local t0 out
  t0="$(now_ms)"
  out="$("$@" 2>/dev/null | tr -d '\r' | grep -m1 '^first_paint_ms=')" || { echo "no first paint from $*" >&2; return 1; }
  echo $(( ${out#first_paint_ms=} - t0 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
series() {  # series NAME COMMAND...: every run, then first and median of the others
  local name="$1" all=() t i
  shift
  for i in $(seq "$runs"); do
    t="$(one_run "$@")"
    all+=("$t")
  done
  echo "$name: ${all[*]} ms"
  printf '%s first %s ms, median of the rest %s ms\n' "$name" "${all[0]}" \
    "$(printf '%s\n' "${all[@]:1}" | median)"
}

export KVO_MT5_PYTHON=false
(
  export WINEPREFIX="$work/native/prefix" KVO_APP_DIR="$work/native/app" XDG_CONFIG_HOME="$work/config"
  series native "$root/build/bench/first_paint"
)
(
  export WINEPREFIX="$work/wine/prefix" HOME="$work/home" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
  export KVO_APP_DIR="Z:$(printf '%s' "$work/wine/app" | tr / '\\')"
  timeout 180 wine cmd /c exit >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1 || true  # the server Wine started keeps running
  # the demo machine brought its own drives, so Wine made none: Z: is the host as usual
  [ -e "$WINEPREFIX/dosdevices/z:" ] || ln -s / "$WINEPREFIX/dosdevices/z:"
  # the user's folders as on Windows (as the native demo machine has them), not links into $HOME
  for f in "$WINEPREFIX/drive_c/users/"*/{Desktop,Documents,Downloads,Music,Pictures,Videos}; do
    if [ -L "$f" ]; then rm "$f" && mkdir "$f"; fi
  done
  series wine wine "$root/build-win/bin/first_paint.exe"
)
for zip in "$root"/build-win/package/KavoMT5-*-win64.zip; do
  echo "zip: $(basename "$zip") $(du -k "$zip" | cut -f1) KB ($(cmake -E tar tf "$zip" | grep -vc '/$') files)"
done

#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows targets, and runs
# every test: natively, then the Windows build under Wine.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$KVO_ROOT"

kvo_install "${KVO_PKGS_NATIVE[@]}" "${KVO_PKGS_FUZZ[@]}" "${KVO_PKGS_WINDOWS[@]}"

kvo_say "formatting (.clang-format)"
format_rc=0
scripts/format.sh --check || format_rc=$?

kvo_say "native build"
# the benchmarks are built (not run), so that they never fall behind the code
kvo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_WERROR=ON -DKVO_BUILD_BENCH=ON
kvo_say "native tests"
native_rc=0
ctest --test-dir build --output-on-failure -j"$KVO_JOBS" --timeout 300 || native_rc=$?

kvo_say "fuzzing the file parsers (${KVO_FUZZ_SECONDS:-5} s per target; set KVO_FUZZ_SECONDS for longer)"
fuzz_rc=0
tests/fuzz/run.sh "${KVO_FUZZ_SECONDS:-5}" || fuzz_rc=$?

kvo_say "Windows build (MinGW-w64)"
# The window's Windows build needs Qt for MinGW-w64: the prebuilt archive beside
# the checkout (../shared/qt-mingw) is unpacked into the cache once; without it
# scripts/qt-mingw.sh builds that Qt (about an hour).
qt_mingw="${KVO_QT_MINGW:-$HOME/.cache/kvo/qt6-mingw-6.4.2}"
qt_archive="$KVO_ROOT/../shared/qt-mingw/qt6-base-6.4.2-mingw64.tar.xz"
qt_found() { [ -f "$qt_mingw/lib/cmake/Qt6/Qt6Config.cmake" ]; }
if ! qt_found; then
  if [ -f "$qt_archive" ]; then
    KVO_QT_MINGW="$qt_mingw" scripts/qt-mingw.sh --unpack "$qt_archive"
  else
    echo "no prebuilt Qt for MinGW-w64 at $qt_archive"
  fi
fi
if qt_found; then
  win_ui=(-DKVO_QT_MINGW="$qt_mingw")
else
  echo "NOT BUILT for Windows: the window, its tests and the zip (no Qt for MinGW-w64 in $qt_mingw; scripts/qt-mingw.sh builds it)"
  win_ui=(-DKVO_QT_MINGW=)
fi
# SQLite for the Windows build: the archive beside the checkout (../shared/sqlite),
# which CMake unpacks into the cache, or else made from Debian's source
sqlite_dir="${KVO_SQLITE_AMALGAMATION:-$HOME/.cache/kvo/sqlite-3.40.1}"
if [ ! -f "$sqlite_dir/sqlite3.c" ] && [ ! -f "$KVO_ROOT/../shared/sqlite/sqlite-amalgamation-3.40.1.tar.xz" ]; then
  KVO_SQLITE_AMALGAMATION="$sqlite_dir" scripts/sqlite-amalgamation.sh
fi
kvo_build build-win -DCMAKE_TOOLCHAIN_FILE="$KVO_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKVO_WERROR=ON "${win_ui[@]}"
kvo_say "Windows tests under Wine"
# A throwaway prefix, a wineserver that stays up for the whole run, and a
# time limit on everything, so that Wine can never hang the run.
# no debugger that waits on a crash, no menu entries from the tests' shortcuts
export WINEPREFIX="$KVO_ROOT/build-win/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
# Wine's windows need a display: a virtual screen with a window manager for the whole run.
source "$KVO_ROOT/scripts/xdisplay.sh"
KVO_XDISPLAY_SCREEN=1600x1000x24 kvo_xdisplay_start --wm
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
timeout 180 wine cmd /c exit >/dev/null 2>&1 || { echo "Wine did not start" >&2; wineserver -k || true; exit 1; }
wineserver -p >/dev/null 2>&1 || true
wine_rc=0
timeout 1800 ctest --test-dir build-win --output-on-failure --timeout 600 || wine_rc=$?
wineserver -k >/dev/null 2>&1 || true
kvo_xdisplay_stop || true

if [ "$format_rc" -ne 0 ] || [ "$native_rc" -ne 0 ] || [ "$fuzz_rc" -ne 0 ] || [ "$wine_rc" -ne 0 ]; then
  echo "FAILED: formatting rc=$format_rc, native tests rc=$native_rc, fuzzing rc=$fuzz_rc, Windows tests under Wine rc=$wine_rc" >&2
  exit 1
fi
kvo_say "all tests passed"

#!/usr/bin/env bash
# Qt 6.4.2 (qtbase) for MinGW-w64: what the Windows build of the window needs.
# Debian ships no Qt for MinGW but ships Qt's source, with every library Qt
# needs on Windows bundled. This script fetches that source with apt, cross-builds
# it with the project's toolchain file and Debian's host tools (moc, rcc, uic
# through QT_HOST_PATH=/usr), and installs it into a cache folder outside the
# checkout, once per machine (about an hour on 2 cores).
#
#   scripts/qt-mingw.sh               builds and installs, unless already installed
#   scripts/qt-mingw.sh --fetch-only  fetches and unpacks the source, shows the configure, stops
#   scripts/qt-mingw.sh --unpack FILE installs a prebuilt archive of this same build instead
#                                     (its sha256 must match), unless already installed
#
# KVO_QT_MINGW names the install folder (default ~/.cache/kvo/qt6-mingw-6.4.2),
# KVO_QT_MINGW_WORK the folder for the source and the build (default ~/.cache/kvo/qt6-mingw-work).
# The machine's apt sources are never edited: apt gets a private sources list
# with the deb-src line of the machine's own Debian mirror.
set -euo pipefail
source "$(dirname "$0")/common.sh"

QT_VERSION=6.4.2
# the prebuilt archive of this build (qt6-base-6.4.2-mingw64.tar.xz)
ARCHIVE_SHA256=42e4fc23f61339209d391a90aaa27e60e6c5c192212cb528890c1c40437ef131
prefix="${KVO_QT_MINGW:-$HOME/.cache/kvo/qt6-mingw-$QT_VERSION}"
work="${KVO_QT_MINGW_WORK:-$HOME/.cache/kvo/qt6-mingw-work}"

installed() { [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$prefix/bin/Qt6Widgets.dll" ]; }

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }

mode=build archive=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fetch-only) mode=fetch ;;
    --unpack) mode=unpack archive="${2:?--unpack needs the archive}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "qt-mingw.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

if [ "$mode" = unpack ]; then
  if installed; then echo "Qt for MinGW already in $prefix"; exit 0; fi
  sum="$(sha256sum "$archive" | cut -d' ' -f1)"
  if [ "$sum" != "$ARCHIVE_SHA256" ]; then
    echo "qt-mingw.sh: $archive has sha256 $sum, expected $ARCHIVE_SHA256" >&2
    exit 1
  fi
  # unpacked beside the target and renamed, so a broken unpack never looks installed
  tmp="$prefix.unpack.$$"
  rm -rf "$tmp" && mkdir -p "$tmp"
  tar -xJf "$archive" -C "$tmp"
  rm -rf "$prefix" && mv "$tmp" "$prefix"
  echo "Qt for MinGW unpacked into $prefix from $archive"
  exit 0
fi

if [ "$mode" = build ] && installed; then
  echo "Qt for MinGW already in $prefix (remove the folder to build it again)"
  exit 0
fi

kvo_install "${KVO_PKGS_NATIVE[@]}" "${KVO_PKGS_WINDOWS[@]}" ninja-build dpkg-dev xz-utils

kvo_apt_sources "$work/apt"
kvo_say "fetching Debian's qt6-base source"
apt-get "${kvo_apt_private[@]}" update -q
# the same Debian version as the host tools the build uses
version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
case "$version" in
  "$QT_VERSION"+*) ;;
  *) echo "qt-mingw.sh: qt6-base-dev-tools is $version, this build needs $QT_VERSION" >&2; exit 1 ;;
esac
src_parent="$work/source"
src="$src_parent/qtbase-everywhere-src-$QT_VERSION"
if [ ! -f "$src/CMakeLists.txt" ]; then
  rm -rf "$src_parent" && mkdir -p "$src_parent"
  (cd "$src_parent" && apt-get "${kvo_apt_private[@]}" source -q "qt6-base=$version")
  # apt-get source unpacks into qt6-base-<upstream version>
  mv "$src_parent"/qt6-base-"$QT_VERSION"* "$src"
fi
[ -d "$src/src/3rdparty/zlib" ] && [ -d "$src/src/3rdparty/harfbuzz-ng" ] ||
  { echo "qt-mingw.sh: $src lacks the bundled third-party libraries" >&2; exit 1; }

# the project's toolchain, without Wine as the emulator: Qt's build runs no target programs
toolchain="$work/toolchain.cmake"
printf 'include("%s/cmake/mingw-w64-x86_64.cmake")\nunset(CMAKE_CROSSCOMPILING_EMULATOR)\n' \
  "$KVO_ROOT" > "$toolchain"

build="$work/build"
configure=(cmake -S "$src" -B "$build" -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF
  # Windows' platform plugin fails to build unless OpenGL is off as configure input too
  -DFEATURE_sql=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
  -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_testlib=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
  # Debian's source leaves out the tablet header (wintab.h)
  -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF)

if [ "$mode" = fetch ]; then
  echo "source ready in $src; the build would run:"
  printf '  %q' "${configure[@]}"; echo
  echo "  ninja -C $build && ninja -C $build install"
  exit 0
fi

kvo_say "configuring qtbase $QT_VERSION for x86_64-w64-mingw32 (install: $prefix)"
"${configure[@]}"
kvo_say "building qtbase (about an hour on 2 cores)"
ninja -C "$build" -j"$KVO_JOBS"
ninja -C "$build" install
installed || { echo "qt-mingw.sh: the install in $prefix is incomplete" >&2; exit 1; }
kvo_say "Qt for MinGW installed in $prefix"

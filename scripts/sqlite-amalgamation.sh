#!/usr/bin/env bash
# SQLite 3.40.1 as one C file (the amalgamation: sqlite3.c, sqlite3.h) for the
# Windows build, which has no libsqlite3 of its own; the native build links
# Debian's libsqlite3. Made from Debian 12's sqlite3 source package with
# Debian's patches applied, so that both builds run the same SQLite.
#
#   scripts/sqlite-amalgamation.sh               makes it into the cache, unless already there
#   scripts/sqlite-amalgamation.sh --archive DIR makes it and leaves the archive
#                                                sqlite-amalgamation-3.40.1.tar.xz in DIR
#   scripts/sqlite-amalgamation.sh --unpack FILE installs a made archive instead (its
#                                                sha256 must match), unless already there
#
# KVO_SQLITE_AMALGAMATION names the cache folder (default ~/.cache/kvo/sqlite-3.40.1),
# outside the checkout as Qt for MinGW is. The machine's apt sources are never
# edited: apt gets a private sources list with the machine's own Debian mirror.
set -euo pipefail
source "$(dirname "$0")/common.sh"

SQLITE_VERSION=3.40.1
DEBIAN_VERSION=3.40.1-2+deb12u2
# sqlite-amalgamation-3.40.1.tar.xz as this script makes it (a fixed tar of fixed files)
ARCHIVE_SHA256=65b831214c2e7c47e5ff1adab899ec4605bbd94367c01c8d1c25c271014c5e74
dest="${KVO_SQLITE_AMALGAMATION:-$HOME/.cache/kvo/sqlite-$SQLITE_VERSION}"
name="sqlite-amalgamation-$SQLITE_VERSION"

installed() { [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ]; }

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }

mode=make archive="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unpack) mode=unpack archive="${2:?--unpack needs the archive}"; shift ;;
    --archive) mode=archive out="${2:?--archive needs a folder}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "sqlite-amalgamation.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

# Installs the archive into the cache: unpacked beside it and renamed, so that
# a broken unpack never looks installed.
unpack() {
  local tmp="$dest.unpack.$$"
  rm -rf "$tmp" && mkdir -p "$tmp"
  tar -xJf "$1" -C "$tmp"
  [ -f "$tmp/$name/sqlite3.c" ] || { echo "sqlite-amalgamation.sh: $1 holds no $name/sqlite3.c" >&2; exit 1; }
  rm -rf "$dest" && mkdir -p "$(dirname "$dest")" && mv "$tmp/$name" "$dest" && rm -rf "$tmp"
}

if [ "$mode" = unpack ]; then
  if installed; then echo "SQLite amalgamation already in $dest"; exit 0; fi
  sum="$(sha256sum "$archive" | cut -d' ' -f1)"
  if [ "$sum" != "$ARCHIVE_SHA256" ]; then
    echo "sqlite-amalgamation.sh: $archive has sha256 $sum, expected $ARCHIVE_SHA256" >&2
    exit 1
  fi
  unpack "$archive"
  echo "SQLite amalgamation unpacked into $dest from $archive"
  exit 0
fi

if [ "$mode" = make ] && installed; then
  echo "SQLite amalgamation already in $dest (remove the folder to make it again)"
  exit 0
fi

kvo_install build-essential dpkg-dev tcl xz-utils
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kvo_private_apt "$work/apt"
kvo_say "fetching Debian's sqlite3 $DEBIAN_VERSION source from $KVO_APT_MIRROR"
apt-get "${KVO_APT_PRIVATE[@]}" update -q >/dev/null
(cd "$work" && apt-get "${KVO_APT_PRIVATE[@]}" source -q --download-only "sqlite3=$DEBIAN_VERSION" >/dev/null)
dpkg-source -x "$work/sqlite3_$DEBIAN_VERSION.dsc" "$work/src" >/dev/null  # applies debian/patches
kvo_say "making sqlite3.c (configure --disable-tcl && make sqlite3.c)"
mkdir -p "$work/src/bld"
(cd "$work/src/bld" && ../configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
mkdir -p "$work/$name"
cp "$work/src/bld/sqlite3.c" "$work/src/bld/sqlite3.h" "$work/src/bld/sqlite3ext.h" \
  "$work/src/LICENSE.md" "$work/$name/"
# fixed owner, order-free names and time: the same source gives the same archive
tar -C "$work" --owner=0 --group=0 --numeric-owner --mtime='2026-12-17 00:00Z' \
  -cJf "$work/$name.tar.xz" "$name"
sum="$(sha256sum "$work/$name.tar.xz" | cut -d' ' -f1)"
[ "$sum" = "$ARCHIVE_SHA256" ] || echo "note: the archive made has sha256 $sum (the known one is $ARCHIVE_SHA256)"
if [ "$mode" = archive ]; then
  mkdir -p "$out" && cp "$work/$name.tar.xz" "$out/"
  echo "$out/$name.tar.xz"
else
  unpack "$work/$name.tar.xz"
  echo "SQLite amalgamation made in $dest"
fi

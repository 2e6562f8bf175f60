#!/usr/bin/env bash
# cpp-httplib's single header for the Windows build. Debian's libcpp-httplib-dev
# splits the library into a header and a shared library for Linux; the Windows
# build compiles upstream's header-only form, taken from Debian's source
# package of the same version, into a cache folder outside the checkout, once
# per machine.
#
#   scripts/httplib-source.sh    fetches it, unless already there
#
# KVO_HTTPLIB_DIR names the folder (default ~/.cache/kvo/cpp-httplib-0.11.4);
# cmake/KvoThirdParty.cmake looks there.
set -euo pipefail
source "$(dirname "$0")/common.sh"

VERSION=0.11.4
dir="${KVO_HTTPLIB_DIR:-$HOME/.cache/kvo/cpp-httplib-$VERSION}"
if [ -f "$dir/httplib.h" ]; then exit 0; fi

kvo_install dpkg-dev xz-utils libcpp-httplib-dev
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kvo_private_apt "$work/apt"
kvo_say "fetching Debian's cpp-httplib source"
apt-get "${KVO_APT_PRIVATE[@]}" update -q >/dev/null
# the same Debian version as the native build's header and library
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
case "$version" in
  "$VERSION"+*) ;;
  *) echo "httplib-source.sh: libcpp-httplib-dev is $version, this build needs $VERSION" >&2; exit 1 ;;
esac
(cd "$work" && apt-get "${KVO_APT_PRIVATE[@]}" source -q --download-only "cpp-httplib=$version" >/dev/null)
tar -xJf "$work"/cpp-httplib_*.orig.tar.xz -C "$work"
header="$(find "$work" -maxdepth 2 -name httplib.h | head -n 1)"
grep -q "CPPHTTPLIB_VERSION \"$VERSION\"" "$header" ||
  { echo "httplib-source.sh: $header is not cpp-httplib $VERSION" >&2; exit 1; }
mkdir -p "$dir"
cp "$header" "$dir/httplib.h.part" && mv "$dir/httplib.h.part" "$dir/httplib.h"
cp "$(dirname "$header")/LICENSE" "$dir/LICENSE"
echo "cpp-httplib $VERSION in $dir"

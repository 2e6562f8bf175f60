# Shared by run.sh and test.sh: installing what the build needs and building.
# Sourced, not run.

KVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KVO_JOBS="$(nproc 2>/dev/null || echo 2)"

# Packages of the native build (core, window, tools, tests). Debian has no
# Chinese font by default: without fonts-wqy-microhei every text of the window
# would show as empty boxes.
KVO_PKGS_NATIVE=(build-essential cmake pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  nlohmann-json3-dev libsodium-dev libcli11-dev libx11-dev libxrandr-dev
  libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb openbox x11-utils xauth fonts-wqy-microhei
  locales clang-format)
# Prometheus and node_exporter for the metrics' test with the real engine (on loopback).
KVO_PKGS_METRICS=(prometheus prometheus-node-exporter)
# Packages of the fuzz targets (clang with its libFuzzer and sanitizer runtimes).
KVO_PKGS_FUZZ=(clang libclang-rt-14-dev)
# Packages of the Windows build, checked under Wine.
# nsis: makensis for the Windows installer beside the zip
KVO_PKGS_WINDOWS=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 nsis)

kvo_say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

# Installs the packages that are missing, with sudo when not root.
kvo_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo="sudo"
  fi
  kvo_say "installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# kvo_build BUILD_DIR [cmake args...]: configures once, then builds.
# Where ccache is installed it keeps the objects between builds (and between
# checkouts below CCACHE_BASEDIR).
kvo_build() {
  local dir="$1"; shift
  local cache=()
  command -v ccache >/dev/null && cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$KVO_ROOT" -B "$KVO_ROOT/$dir" "${cache[@]}" "$@" >/dev/null
  cmake --build "$KVO_ROOT/$dir" -j"$KVO_JOBS"
}

# kvo_private_apt DIR: apt options (array KVO_APT_PRIVATE) for a sources list,
# package lists and caches of its own in DIR, with the deb-src line of the
# machine's own Debian mirror and release (KVO_APT_MIRROR), so that
# `apt-get "${KVO_APT_PRIVATE[@]}" source ...` fetches Debian's source of a
# package while the machine's apt sources stay untouched.
kvo_private_apt() {
  local dir="$1" codename mirror="" keyring="" f
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || { echo "no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # one stanza at a time: the first that serves the release's own suite
    read -r mirror keyring < <(awk -v suite="$codename" '
      function flush() { if (ok && uri != "") { print uri, key; found = 1; exit } ok = 0; uri = ""; key = "" }
      /^[ \t]*$/ { flush(); next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
      /^Signed-By:/ { key = $2 }
      END { if (!found) flush() }' "$f") || true
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror="$(awk -v suite="$codename" '$1 == "deb" && $0 !~ /\[/ && $3 == suite { print $2; exit }
                                        $1 == "deb" && $0 ~ /\[/ { for (i = 2; i <= NF; i++) if ($i ~ /\]$/) break;
                                          if ($(i + 2) == suite) { print $(i + 1); exit } }' /etc/apt/sources.list)"
  fi
  [ -n "$mirror" ] || { echo "found no Debian mirror for $codename in the apt sources" >&2; return 1; }
  mkdir -p "$dir/lists/partial" "$dir/sources.list.d" "$dir/cache/archives/partial"
  printf 'deb-src %s%s %s main\n' "${keyring:+[signed-by=$keyring] }" "$mirror" "$codename" \
    > "$dir/sources.list"
  KVO_APT_MIRROR="$mirror ($codename)"
  KVO_APT_PRIVATE=(-o "Dir::Etc::SourceList=$dir/sources.list"
                   -o "Dir::Etc::SourceParts=$dir/sources.list.d"
                   -o "Dir::State::Lists=$dir/lists"
                   -o "Dir::Cache=$dir/cache"  # nor the machine's package caches
                   -o APT::Sandbox::User=root)
}

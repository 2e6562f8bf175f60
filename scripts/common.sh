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
  libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb openbox x11-utils xauth fonts-wqy-microhei
  locales clang-format)
# Packages of the fuzz targets (clang with its libFuzzer and sanitizer runtimes).
KVO_PKGS_FUZZ=(clang libclang-rt-14-dev)
# Packages of the Windows build, checked under Wine.
KVO_PKGS_WINDOWS=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64)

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

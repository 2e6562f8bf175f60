#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager's window.
#   ./run.sh                 the window (kvo_manager)
#   ./run.sh kvoctl ARGS...  the command-line companion instead
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$KVO_ROOT"

kvo_install "${KVO_PKGS_NATIVE[@]}"
kvo_say "building"
kvo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${1:-}" = kvoctl ]; then
  shift
  exec "$KVO_ROOT/build/tools/kvoctl/kvoctl" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (DISPLAY is not set): start ./run.sh from a desktop session," >&2
  echo "or use the command-line companion: ./run.sh kvoctl --help" >&2
  exit 1
fi
exec "$KVO_ROOT/build/ui/kvo_manager" "$@"

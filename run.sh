#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager.
# Until the window lands this starts kvoctl; arguments go to it (default: ledger).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$KVO_ROOT"

kvo_install "${KVO_PKGS_NATIVE[@]}"
kvo_say "building"
kvo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

[ $# -eq 0 ] && set -- ledger
exec "$KVO_ROOT/build/tools/kvoctl/kvoctl" "$@"

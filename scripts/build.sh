#!/usr/bin/env bash
# Sets up and builds the Windows program, then starts it under Wine when it has been built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/wine-env.sh"
"$here/setup.sh"
nv_build_windows
exe="$NV_BUILD_ROOT/win/app/NorvaleInstaller.exe"
if [ -f "$exe" ]; then
  nv_wine_start
  trap nv_wine_stop EXIT
  "$NV_WINE" "$exe" "$@"
else
  echo "Built the libraries and tests in $NV_BUILD_ROOT/win."
fi

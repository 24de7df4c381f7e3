#!/usr/bin/env bash
# Sets up and builds the Windows program, then starts it under Wine when it has been built: on your
# display when DISPLAY is set, else on a private virtual display whose number it prints. Ctrl+C (or
# closing the window) stops the program and everything started for it. Arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/wine-env.sh"
"$here/setup.sh"
nv_build_windows
exe="$NV_BUILD_ROOT/win/app/NorvaleInstaller.exe"
if [ ! -f "$exe" ]; then
  echo "Built the libraries and tests in $NV_BUILD_ROOT/win."
  exit 0
fi
trap nv_wine_stop EXIT
trap 'exit 130' INT TERM
nv_wine_start --own-display
echo "Starting $exe under Wine (prefix $WINEPREFIX)."
if [ -n "${NV_XVFB_PID:-}" ]; then
  echo "No DISPLAY was set: the window is on the private display $DISPLAY. To see it:"
  echo "  DISPLAY=$DISPLAY import -window root screenshot.png"
else
  echo "The window opens on your display $DISPLAY."
fi
echo "This is the program as shipped: under Wine it cannot sign in, since Wine's key storage never"
echo "keeps the device key it makes (README.md, \"What the system does not do\")."
echo "Ctrl+C here, or closing the window, stops it."
"$NV_WINE" "$exe" "$@"

#!/usr/bin/env bash
# Sets up and builds the Windows program, then starts it under Wine against a demo world of its own
# (scripts/demo.sh): the API double on loopback with a demo account and a few signed demo products,
# and the program with software key stores, so that signing in, installing, starting, updating and
# uninstalling work with nothing else set up. The window opens on your display when DISPLAY is set,
# else on a private virtual display whose number it prints. Ctrl+C (or quitting the program) stops
# everything it started. Arguments go to the program.
#
#   scripts/build.sh            the demo world and the program in it
#   scripts/build.sh --plain    the program as shipped, with no demo world (under Wine it cannot sign in)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/wine-env.sh"
# Only the build's own prefixes are ever started or stopped, never one named by the caller's WINEPREFIX.
unset WINEPREFIX
plain=
args=()
for a in "$@"; do
  case "$a" in
    --plain) plain=1 ;;
    *) args+=("$a") ;;
  esac
done
"$here/setup.sh"
nv_build_windows
exe="$NV_BUILD_ROOT/win/app/NorvaleInstaller.exe"
if [ ! -f "$exe" ]; then
  echo "Built the libraries and tests in $NV_BUILD_ROOT/win."
  exit 0
fi
trap 'exit 130' INT TERM HUP

if [ -z "$plain" ]; then
  source "$here/demo.sh"
  trap nv_demo_stop EXIT
  nv_demo_start
  nv_demo_describe
  nv_demo_run "${args[@]}"
  exit 0
fi

trap nv_wine_stop EXIT
nv_wine_start --own-display
echo "Starting $exe under Wine (prefix $WINEPREFIX)."
if [ -n "${NV_XVFB_PID:-}" ]; then
  echo "No DISPLAY was set: the window is on the private display $DISPLAY. To see it:"
  echo "  DISPLAY=$DISPLAY import -window root screenshot.png"
else
  echo "The window opens on your display $DISPLAY."
fi
echo "This is the program as shipped: under Wine it cannot sign in, since Wine's key storage never"
echo "keeps the device key it makes (README.md, \"What it does not do\")."
echo "Ctrl+C here, or closing the window, stops it."
"$NV_WINE" "$exe" "${args[@]}"

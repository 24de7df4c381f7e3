#!/usr/bin/env bash
# CTest's emulator for the Windows tree (CMAKE_CROSSCOMPILING_EMULATOR): runs one Windows program
# under Wine in the build's own prefix, home and display, never in ~/.wine or on the user's screen.
#
#   scripts/wine-run.sh BUILD_DIR PROGRAM [ARGS...]      (CMake passes BUILD_DIR, e.g. build/win)
#
# Under scripts/test.sh the prefix, display, hook mutex and API double are up already and it only
# runs the program. Run by hand (`ctest --test-dir build/win -N`, or a test program's discovery) it
# makes the prefix when missing and starts an Xvfb of the build's own, kept for later runs (its pid
# is in BUILD_ROOT/xvfb.pid). It does not hold the test-hook mutex or start the API double: for
# tests that need them, use `scripts/test.sh --win-only -R NAME`.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
export NV_BUILD_ROOT=${NV_BUILD_ROOT:-$(dirname "$build_dir")}
source "$here/common.sh"
source "$here/wine-env.sh"

if [ -z "${NV_WINE_READY:-}" ]; then
  nv_wine_env
  mkdir -p "$NV_BUILD_ROOT"
  # ctest may start several programs at once: one of them sets things up, the others wait.
  exec 9>"$NV_BUILD_ROOT/wine-run.lock"
  flock 9
  pidfile="$NV_BUILD_ROOT/xvfb.pid"
  displayfile="$NV_BUILD_ROOT/xvfb.display"
  if [ -f "$pidfile" ] && [ -f "$displayfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    export DISPLAY
    DISPLAY=$(cat "$displayfile")
  else
    nv_xvfb_start
    echo "$NV_XVFB_PID" >"$pidfile"
    echo "$DISPLAY" >"$displayfile"
  fi
  nv_wine_prefix
  flock -u 9
  exec 9>&-
fi
exec "$NV_WINE" "$@"

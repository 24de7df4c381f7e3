# Sourced by the scripts: one Wine prefix per build root, made once, and an Xvfb display for
# tests that open windows. nv_wine_start brings both up; nv_wine_stop takes them down.
NV_WINE=/usr/lib/wine/wine64
NV_WINESERVER=/usr/lib/wine/wineserver

# The build's own prefix and home: nothing goes to ~/.wine, ~/.local or ~/.config. NV_WINEPREFIX and
# NV_WINE_HOME move them (the demo world of scripts/build.sh has its own).
nv_wine_env() {
  export WINEPREFIX="${NV_WINEPREFIX:-$NV_BUILD_ROOT/wineprefix}"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko installers: they would ask on a screen nobody sees.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  # Wine links Desktop and Documents to $HOME: keep them inside the build root. The user's own home
  # comes back with nv_wine_stop: what runs after Wine (ccache above all, whose cache and settings
  # live there) must not find an empty one.
  export NV_USER_HOME=${NV_USER_HOME:-$HOME}
  export HOME="${NV_WINE_HOME:-$NV_BUILD_ROOT/home}"
  mkdir -p "$HOME"
  unset WAYLAND_DISPLAY
}

# Starts an Xvfb on the first free display number and exports DISPLAY; NV_XVFB_PID is its pid.
# With NV_XVFB_FBDIR set, the screen is kept in a file in that folder (bench/idle_bench reads it).
nv_xvfb_start() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp ${NV_XVFB_FBDIR:+-fbdir "$NV_XVFB_FBDIR"} >/dev/null 2>&1 &
  NV_XVFB_PID=$!
  disown "$NV_XVFB_PID" 2>/dev/null || true  # stopped by nv_wine_stop, quietly
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

# Makes the prefix once (about 10 s) and marks it ready.
nv_wine_prefix() {
  if [ ! -f "$WINEPREFIX/.nv-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$NV_WINE" wineboot -i >/dev/null 2>&1 || true
    "$NV_WINESERVER" -w
    "$NV_WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    "$NV_WINESERVER" -w
    touch "$WINEPREFIX/.nv-ready"
  fi
  # The faces the window asks for, mapped onto the metric-compatible free fonts (fonts-liberation2),
  # so that measured text and screenshots do not depend on the machine. Its own marker, so that
  # prefixes made before it get it too.
  if [ ! -f "$WINEPREFIX/.nv-fonts-1" ]; then
    "$NV_WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /d 'Liberation Sans' /f >/dev/null 2>&1
    "$NV_WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Consolas' /d 'Liberation Mono' /f >/dev/null 2>&1
    "$NV_WINESERVER" -w
    touch "$WINEPREFIX/.nv-fonts-1"
  fi
}

# With --own-display, a display already set (DISPLAY) is used instead of a private one.
nv_wine_start() {
  nv_wine_env
  if [ "${1:-}" != --own-display ] || [ -z "${DISPLAY:-}" ]; then nv_xvfb_start; fi
  nv_wine_prefix
  # A persistent server and one warm start: otherwise each test waits on Wine's own services.
  "$NV_WINESERVER" -p
  "$NV_WINE" cmd /c exit 0 >/dev/null 2>&1 || true
  # Tells scripts/wine-run.sh that the prefix and display are set up already.
  export NV_WINE_READY=1
}

# Holds the test-hook mutex for the tests, as an administrator of a test machine would.
# Its output goes to the file given (default: hook-mutex.out in the build root).
nv_wine_hold_hook_mutex() {
  local exe="$NV_BUILD_ROOT/win/testing/nv-hook-mutex.exe" out="${1:-$NV_BUILD_ROOT/hook-mutex.out}"
  rm -f "$out"
  # Its shell's word on the pipeline's end ("Terminated") stays out of the log.
  (sleep infinity | "$NV_WINE" "$exe" >"$out" 2>&1) 2>/dev/null &
  NV_HOLD_PID=$!
  disown "$NV_HOLD_PID" 2>/dev/null || true
  for _ in $(seq 1 100); do
    grep -q ready "$out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "test-hook mutex not held: $(cat "$out" 2>/dev/null)" >&2
  return 1
}

nv_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then "$NV_WINESERVER" -k >/dev/null 2>&1 || true; fi
  if [ -n "${NV_USER_HOME:-}" ]; then export HOME=$NV_USER_HOME; fi
  if [ -n "${NV_XVFB_PID:-}" ]; then kill "$NV_XVFB_PID" >/dev/null 2>&1 || true; fi
  if [ -n "${NV_HOLD_PID:-}" ]; then
    pkill -P "$NV_HOLD_PID" >/dev/null 2>&1 || true
    kill "$NV_HOLD_PID" >/dev/null 2>&1 || true
  fi
}

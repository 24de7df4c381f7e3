# shellcheck shell=bash
# Sourced by scripts/build.sh (after common.sh and wine-env.sh): the demo world it starts the program
# against, so that the main road works with nothing else set up. A fresh Wine prefix of its own in
# NV_DEMO_ROOT (default build/demo) with the API double's test CA trusted and the test-hook mutex
# held, the API double on loopback serving the demo products (testing/tools/nv_demo_world_win.cpp
# makes and signs them with the test release key) and an account listing them. nv_demo_start brings
# it up, nv_demo_run runs the program until its last copy ends, nv_demo_stop takes down everything
# nv_demo_start started (and everything running in the demo's prefix).
NV_DEMO_ROOT=${NV_DEMO_ROOT:-$NV_BUILD_ROOT/demo}
NV_DEMO_EMAIL=demo@norvale.example
NV_DEMO_PASSWORD=norvale-demo

# A Linux path as the demo's Windows programs see it (Wine's drive Z: is /).
nv_demo_windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

nv_demo_start() {
  mkdir -p "$NV_DEMO_ROOT"
  NV_DEMO_ROOT=$(cd "$NV_DEMO_ROOT" && pwd)
  # One demo per folder: a second build.sh would pull the prefix from under the first.
  exec 8>"$NV_DEMO_ROOT/demo.lock"
  if ! flock -n 8; then
    echo "A demo is already running from $NV_DEMO_ROOT: stop it first (Ctrl+C where it runs)." >&2
    return 1
  fi
  # A fresh computer on every run: what an earlier run installed, kept or signed in is gone.
  local root=${NV_DEMO_ROOT:?}
  rm -rf "${root:?}/wineprefix" "${root:?}/home" "${root:?}/files" "${root:?}/program" "${root:?}/keys.tpm" \
    "${root:?}/keys.software" "${root:?}/api-ports.json" "${root:?}/api.txt" "${root:?}/program.log"
  mkdir -p "$NV_DEMO_ROOT/files"
  # Read by nv_wine_env (wine-env.sh).
  export NV_WINEPREFIX="$NV_DEMO_ROOT/wineprefix" NV_WINE_HOME="$NV_DEMO_ROOT/home"
  echo "Making the demo's Wine prefix in $NV_DEMO_ROOT/wineprefix (10 s, or a minute or two on a busy machine)."
  nv_wine_start --own-display
  nv_wine_hold_hook_mutex "$NV_DEMO_ROOT/hook-mutex.out" || return 1
  "$NV_WINE" "$NV_BUILD_ROOT/win/testing/nv-trust-ca.exe" \
    "$(nv_demo_windows_path "$NV_SOURCE_DIR/testing/api_server/certs/ca.der")" >/dev/null || {
    echo "The API double's test CA could not be trusted in the demo's prefix." >&2
    return 1
  }
  local ports="$NV_DEMO_ROOT/api-ports.json"
  python3 "$NV_SOURCE_DIR/testing/api_server/api_server.py" --ports-file "$ports" \
    --files "$NV_DEMO_ROOT/files" >"$NV_DEMO_ROOT/api-double.log" 2>&1 &
  NV_DEMO_API_PID=$!
  for _ in $(seq 1 100); do [ -s "$ports" ] && break; sleep 0.1; done
  if [ ! -s "$ports" ]; then
    echo "The API double did not start: $(cat "$NV_DEMO_ROOT/api-double.log")" >&2
    return 1
  fi
  "$NV_WINE" "$NV_BUILD_ROOT/win/testing/nv-demo-world.exe" make "$(nv_demo_windows_path "$NV_DEMO_ROOT")" \
    "$(nv_demo_windows_path "$ports")" "$NV_DEMO_EMAIL" "$NV_DEMO_PASSWORD" || return 1
  NV_DEMO_API=$(cat "$NV_DEMO_ROOT/api.txt")
}

nv_demo_describe() {
  echo
  echo "The demo world is up (nv_demo_stop in scripts/demo.sh takes it down):"
  echo "  the API double on $NV_DEMO_API (pid $NV_DEMO_API_PID), serving the demo products from $NV_DEMO_ROOT/files"
  echo "  the program $NV_DEMO_ROOT/program/NorvaleInstaller.exe: the build's program with software key"
  echo "  stores (Wine keeps no device key), signed with the test release key like a release"
  echo "  its Wine prefix $WINEPREFIX, with the test CA trusted and the test-hook mutex held"
  echo "  (what Wine prints goes to $NV_DEMO_ROOT/program.log, the program's own log is installer.log"
  echo "  in the prefix's Roaming\Norvale\Installer)"
  if [ -n "${NV_XVFB_PID:-}" ]; then
    echo "No DISPLAY was set: the window is on the private display $DISPLAY. To see it:"
    echo "  DISPLAY=$DISPLAY import -window root screenshot.png"
  else
    echo "The window opens on your display $DISPLAY."
  fi
  echo "Sign in with the e-mail $NV_DEMO_EMAIL and the password $NV_DEMO_PASSWORD (README.md, \"Try it\")."
  echo "Ctrl+C here, or quitting the program, stops everything this started. Quitting is closing its window;"
  echo "kept to start with Windows, it goes on in its tray icon instead (top left), whose menu has Exit."
}

# Runs the demo's program with the arguments; returns when no copy of it runs any more (keeping it
# starts the kept copy and ends this one). Its API address and key file are in the demo prefix's
# registry, where the copies it starts with a cleaned environment find them too.
# What Wine says on the way (and when Ctrl+C takes the display first) goes to program.log.
nv_demo_run() {
  "$NV_WINE" "$NV_DEMO_ROOT/program/NorvaleInstaller.exe" "$@" >"$NV_DEMO_ROOT/program.log" 2>&1 &
  NV_DEMO_PROGRAM_PID=$!
  wait "$NV_DEMO_PROGRAM_PID" || true
  "$NV_WINE" "$NV_BUILD_ROOT/win/testing/nv-demo-world.exe" wait >>"$NV_DEMO_ROOT/program.log" 2>&1 &
  NV_DEMO_WAIT_PID=$!
  wait "$NV_DEMO_WAIT_PID" || true
}

nv_demo_stop() {
  # Everything in the demo's prefix (the program, its kept copy, what it started, the service) ends
  # with its Wine server, before the display goes (or each of them would complain about it); then
  # the display and the double.
  if [ -n "${NV_WINEPREFIX:-}" ]; then
    WINEPREFIX=$NV_WINEPREFIX "$NV_WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX=$NV_WINEPREFIX timeout 30 "$NV_WINESERVER" -w >/dev/null 2>&1 || true
  fi
  nv_wine_stop
  for pid in "${NV_DEMO_PROGRAM_PID:-}" "${NV_DEMO_WAIT_PID:-}" "${NV_DEMO_API_PID:-}"; do
    if [ -n "$pid" ]; then kill "$pid" >/dev/null 2>&1 || true; fi
  done
  for pid in "${NV_DEMO_PROGRAM_PID:-}" "${NV_DEMO_WAIT_PID:-}" "${NV_DEMO_API_PID:-}"; do
    if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
  done
  NV_DEMO_PROGRAM_PID='' NV_DEMO_WAIT_PID='' NV_DEMO_API_PID=''
}

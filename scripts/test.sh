#!/usr/bin/env bash
# Sets up, builds and runs every test: the Windows tests under Wine, the pure code's tests natively
# under AddressSanitizer and UBSan, and a short run of every fuzz target.
#
#   scripts/test.sh                 everything
#   scripts/test.sh --win-only      only the Windows build and its tests
#   scripts/test.sh --host-only     only the native build and its tests
#   scripts/test.sh --fuzz-only     only the fuzz targets
#   scripts/test.sh --tsan-only     only the threaded tests (names holding "Threaded") under ThreadSanitizer
#   scripts/test.sh --format-only   only the check that every C++ file follows .clang-format and
#                                   includes no folder on its own floor or above (scripts/floors.txt)
#   scripts/test.sh --demo-only     only scripts/build.sh's demo world, driven headless (scripts/demo_test.py)
#   scripts/test.sh --no-fuzz       everything but the fuzz targets
#   scripts/test.sh --win-only -R 'foundation\.StateFile'     further arguments go to ctest
#   scripts/test.sh --host-only -R 'host.foundation.Json'     (native test names start "host.")
# NV_BUILD_ROOT picks the build folder (default build/), NV_JOBS the parallel jobs, NV_WINE_JOBS the
# Windows tests run side by side (default four per job), NV_FUZZ_SECONDS the fuzz time per target.
# --win-only -R NAME is how to run one Windows test: it brings up the prefix, display, test-hook
# mutex and API double that the tests need, and stops them again.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/wine-env.sh"
# The Windows tests mostly wait (for Wine to start a process, for a window, a server, a child): one
# per core kept the cores busy a quarter of the time, so four run per job.
NV_WINE_JOBS=${NV_WINE_JOBS:-$((NV_JOBS * 4))}

stages="format win demo host tsan fuzz"
ctest_args=()
for a in "$@"; do
  case "$a" in
    --win-only) stages="win" ;;
    --host-only) stages="host" ;;
    --fuzz-only) stages="fuzz" ;;
    --tsan-only) stages="tsan" ;;
    --format-only) stages="format" ;;
    --demo-only) stages="demo" ;;
    --no-fuzz) stages="${stages/fuzz/}" ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) ctest_args+=("$a") ;;
  esac
done

"$here/setup.sh" || exit 1
mkdir -p "$NV_BUILD_ROOT"
failed=()

# Each stage's time, printed at the end of every run: "stage NAME" ends the one before.
stage_names=()
stage_seconds=()
stage_started=
stage() {
  local now=$SECONDS
  if [ -n "$stage_started" ]; then stage_seconds+=($((now - stage_started))); fi
  stage_started=
  [ $# -gt 0 ] || return 0
  echo "== $1"
  stage_names+=("$1")
  stage_started=$now
}

stop_all() {
  # test services: stop
  if [ -n "${NV_API_DOUBLE_PID:-}" ]; then kill "$NV_API_DOUBLE_PID" >/dev/null 2>&1 || true; NV_API_DOUBLE_PID=; fi
  if [ -n "${NV_SSH_DOUBLE_PID:-}" ]; then kill "$NV_SSH_DOUBLE_PID" >/dev/null 2>&1 || true; NV_SSH_DOUBLE_PID=; fi
  nv_wine_stop
}
trap stop_all EXIT

if [[ $stages == *format* ]]; then
  stage "Format (.clang-format) and floors"
  if ! (cd "$NV_SOURCE_DIR" && git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror); then
    echo "Run: git ls-files '*.cpp' '*.h' | xargs clang-format -i"
    failed+=("format")
  fi
  # No file of the program includes a folder on its own floor or above (scripts/floors.txt).
  python3 -B "$NV_SOURCE_DIR/scripts/check-floors.py" "$NV_SOURCE_DIR" || failed+=("floors")
fi

if [[ $stages == *win* ]]; then
  stage "Windows build"
  if nv_build_windows; then
    stage "Windows tests under Wine"
    nv_wine_start
    if nv_wine_hold_hook_mutex; then
      # test services: start (export what the tests need to find them)
      # The API double (testing/api_server): four listeners on 127.0.0.1, their ports exported
      # as NV_TEST_API_PORT_*, and its test CA trusted by the prefix's Root store.
      api_ports="$NV_BUILD_ROOT/api-double-ports.json"
      rm -f "$api_ports"
      python3 "$NV_SOURCE_DIR/testing/api_server/api_server.py" --ports-file "$api_ports" \
        >"$NV_BUILD_ROOT/api-double.log" 2>&1 &
      NV_API_DOUBLE_PID=$!
      disown "$NV_API_DOUBLE_PID" 2>/dev/null || true  # stopped by stop_all, quietly
      for _ in $(seq 1 100); do [ -s "$api_ports" ] && break; sleep 0.1; done
      if [ -s "$api_ports" ]; then
        for which in pinned other self http; do
          export "NV_TEST_API_PORT_${which^^}=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$api_ports" "$which")"
        done
        "$NV_WINE" "$NV_BUILD_ROOT/win/testing/nv-trust-ca.exe" \
          "$("$NV_WINE" winepath -w "$NV_SOURCE_DIR/testing/api_server/certs/ca.der" 2>/dev/null)" >/dev/null \
          || echo "API double: the test CA was not trusted" >&2
      else
        echo "API double did not start: $(cat "$NV_BUILD_ROOT/api-double.log")" >&2
      fi
      # The ssh double (testing/ssh_relay): a real sshd and the relay behind the prefix's
      # System32\OpenSSH programs, its ports and test accounts exported as NV_TEST_SSH_* (the
      # WORLD_* account lands in a server world with the test core package WORLD_PACKAGE).
      ssh_ports="$NV_BUILD_ROOT/ssh-double-ports.json"
      rm -f "$ssh_ports"
      python3 "$NV_SOURCE_DIR/testing/ssh_relay/ssh_relay.py" --ports-file "$ssh_ports" \
        >"$NV_BUILD_ROOT/ssh-double.log" 2>&1 &
      NV_SSH_DOUBLE_PID=$!
      disown "$NV_SSH_DOUBLE_PID" 2>/dev/null || true
      for _ in $(seq 1 100); do [ -s "$ssh_ports" ] && break; sleep 0.1; done
      if [ -s "$ssh_ports" ]; then
        eval "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))
for k, v in [("PORT", d["sshPort"]), ("RELAY_PORT", d["relayPort"]), ("USER", d["user"]),
             ("PASSWORD", d["password"]), ("HOST_KEY_TYPE", d["hostKeyType"]), ("HOST_KEY", d["hostKey"]),
             ("WORLD_USER", d["worldUser"]), ("WORLD_PASSWORD", d["worldPassword"]),
             ("WORLD_PACKAGE", d["worldPackage"])]:
    print("export NV_TEST_SSH_%s=%s" % (k, v))' "$ssh_ports")"
        openssh="$WINEPREFIX/drive_c/windows/system32/OpenSSH"
        mkdir -p "$openssh"
        for tool in ssh scp ssh-keygen; do cp "$NV_BUILD_ROOT/win/testing/nv-ssh-relay.exe" "$openssh/$tool.exe"; done
        echo "$NV_TEST_SSH_RELAY_PORT" >"$openssh/relay-port.txt"
      else
        echo "ssh double did not start: $(cat "$NV_BUILD_ROOT/ssh-double.log")" >&2
      fi
      # Under heavy load a Wine process now and then ends at once with no output at all; a test
      # that fails runs once more, and both runs' output stays in the log.
      ctest --test-dir "$NV_BUILD_ROOT/win" -j "$NV_WINE_JOBS" --output-on-failure --no-tests=error \
        --repeat until-pass:2 "${ctest_args[@]}" \
        || failed+=("Windows tests")
    else
      failed+=("test-hook mutex")
    fi
    stop_all
  else
    failed+=("Windows build")
  fi
fi

# The newcomer's road: scripts/build.sh's demo world in a folder of its own, its window driven
# through the window driver, then stopped with Ctrl+C; nothing it started may be left running.
if [[ $stages == *demo* ]] && [ ${#ctest_args[@]} -eq 0 ]; then
  stage "Demo world (scripts/build.sh)"
  python3 -B "$here/demo_test.py" || failed+=("demo world")
fi

if [[ $stages == *host* ]]; then
  stage "Native build under sanitizers"
  if nv_build_host; then
    stage "Native tests"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$NV_BUILD_ROOT/host" -j "$NV_JOBS" --output-on-failure --no-tests=error "${ctest_args[@]}" \
      || failed+=("native tests")
  else
    failed+=("native build")
  fi
  # The native benchmarks are built on a whole run, so they keep building; they are run on demand.
  if [ ${#ctest_args[@]} -eq 0 ]; then
    stage "Benchmark build (not run)"
    nv_build_bench || failed+=("bench build")
  fi
fi

if [[ $stages == *tsan* ]]; then
  stage "ThreadSanitizer build"
  if nv_build_tsan; then
    stage "Threaded tests under ThreadSanitizer"
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$NV_BUILD_ROOT/tsan" -j "$NV_JOBS" --output-on-failure \
      --no-tests=error -R Threaded || failed+=("threaded tests")
  else
    failed+=("ThreadSanitizer build")
  fi
fi

if [[ $stages == *fuzz* ]]; then
  stage "Fuzz build"
  if nv_build_fuzz; then
    stage "Fuzz targets"
    seconds=${NV_FUZZ_SECONDS:-30}
    names=()
    # NV_JOBS targets at a time, so that each has its cores for its whole time.
    for target in "$NV_BUILD_ROOT"/fuzz/fuzz/*_fuzz; do
      [ -x "$target" ] || continue
      name=$(basename "$target")
      corpus="$NV_BUILD_ROOT/fuzz/corpus/$name"
      mkdir -p "$corpus"
      seeds=()
      [ -d "$NV_SOURCE_DIR/fuzz/corpus/$name" ] && seeds=("$NV_SOURCE_DIR/fuzz/corpus/$name")
      while [ "$(jobs -rp | wc -l)" -ge "$NV_JOBS" ]; do wait -n || true; done
      rm -f "$NV_BUILD_ROOT/fuzz/$name.rc"
      (cd "$NV_BUILD_ROOT/fuzz" && "$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" "${seeds[@]}" >"$NV_BUILD_ROOT/fuzz/$name.log" 2>&1
        echo $? >"$NV_BUILD_ROOT/fuzz/$name.rc") &
      names+=("$name")
    done
    wait
    for name in "${names[@]}"; do
      if [ "$(cat "$NV_BUILD_ROOT/fuzz/$name.rc" 2>/dev/null)" = 0 ]; then
        echo "fuzz $name: nothing found in ${seconds} s"
      else
        echo "fuzz $name: FAILED"; tail -40 "$NV_BUILD_ROOT/fuzz/$name.log"
        failed+=("fuzz $name")
      fi
    done
  else
    failed+=("fuzz build")
  fi
fi

stage
if ((${#stage_names[@]})); then
  echo "Time per stage:"
  for i in "${!stage_names[@]}"; do
    printf '  %-40s %3d min %2d s\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
  done
fi
echo "Took $((SECONDS / 60)) min $((SECONDS % 60)) s."
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All stages passed: $stages"

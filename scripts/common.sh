# Shared by the build and test scripts: where the trees live and how each is configured.
NV_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NV_BUILD_ROOT=${NV_BUILD_ROOT:-$NV_SOURCE_DIR/build}
NV_JOBS=${NV_JOBS:-$(nproc)}
# ccache, when the machine has it, lets several checkouts of the tree share compiled objects. Asked
# when a tree is configured, not when this file is sourced: scripts/setup.sh may install ccache in
# between (the first build.sh on a fresh machine). Without ccache the launcher is set to none, so that
# a tree configured while ccache was there does not go on asking for it.
nv_launcher() {
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$NV_SOURCE_DIR}
    # The native trees build with -g, where ccache would hash the build folder too: a clone in
    # another folder (a CI run) would then rebuild every native object.
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    NV_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  else
    NV_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=)
  fi
}

nv_build_windows() {
  nv_launcher
  cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/win" -G Ninja "${NV_LAUNCHER[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$NV_SOURCE_DIR/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
  cmake --build "$NV_BUILD_ROOT/win" -j "$NV_JOBS"
}

nv_build_host() {
  nv_launcher
  CC=gcc CXX=g++ cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/host" -G Ninja "${NV_LAUNCHER[@]}" >/dev/null
  cmake --build "$NV_BUILD_ROOT/host" -j "$NV_JOBS"
}

nv_build_tsan() {
  nv_launcher
  CC=gcc CXX=g++ cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/tsan" -G Ninja "${NV_LAUNCHER[@]}" -DNV_TSAN=ON >/dev/null
  cmake --build "$NV_BUILD_ROOT/tsan" -j "$NV_JOBS"
}

nv_build_fuzz() {
  nv_launcher
  CC=clang CXX=clang++ cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/fuzz" -G Ninja "${NV_LAUNCHER[@]}" -DNV_FUZZ=ON >/dev/null
  cmake --build "$NV_BUILD_ROOT/fuzz" -j "$NV_JOBS"
}

nv_build_bench() {
  nv_launcher
  CC=gcc CXX=g++ cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/bench" -G Ninja "${NV_LAUNCHER[@]}" -DNV_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$NV_BUILD_ROOT/bench" -j "$NV_JOBS"
}

# The benchmarks that need no native library, built for Windows (run them under Wine).
nv_build_bench_windows() {
  nv_launcher
  cmake -S "$NV_SOURCE_DIR" -B "$NV_BUILD_ROOT/bench-win" -G Ninja "${NV_LAUNCHER[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$NV_SOURCE_DIR/cmake/mingw-w64.cmake" -DNV_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  # Only the benchmarks and what they link: the test utilities need GoogleTest, absent from this tree.
  cmake --build "$NV_BUILD_ROOT/bench-win" -j "$NV_JOBS" --target bench/all
}

#!/usr/bin/env python3
"""Tests of scripts/common.sh, run natively against a stand-in cmake that writes down its arguments:
each build tree is configured with the ccache the machine has when it is built, not when common.sh
was sourced (scripts/build.sh sources it before scripts/setup.sh installs ccache)."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

STAND_IN = """#!/bin/sh
echo "$*" >> "$NV_TEST_CMAKE_LOG"
"""


def configure_lines(ccache_when_sourced, ccache_when_built, build):
    """The stand-in cmake's configure lines of one nv_build_* call."""
    with tempfile.TemporaryDirectory() as root:
        tools, cache = os.path.join(root, "tools"), os.path.join(root, "cache")
        os.makedirs(tools)
        os.makedirs(cache)
        for tool in ("dirname",):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        for folder, name in ((tools, "cmake"), (cache, "ccache")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(STAND_IN)
            os.chmod(os.path.join(folder, name), 0o755)
        log = os.path.join(root, "cmake.log")
        with_cache, without = cache + ":" + tools, tools
        script = 'source "$1/common.sh"; PATH=$2; %s' % build
        env = {"PATH": with_cache if ccache_when_sourced else without, "NV_TEST_CMAKE_LOG": log,
               "NV_BUILD_ROOT": os.path.join(root, "build"), "NV_JOBS": "1", "HOME": root}
        run = subprocess.run([shutil.which("bash"), "-c", script, "test", HERE,
                              with_cache if ccache_when_built else without],
                             capture_output=True, text=True, env=env)
        if run.returncode != 0:
            raise AssertionError(run.stdout + run.stderr)
        with open(log) as f:
            return [line for line in f.read().splitlines() if not line.startswith("--build")]


class Launcher(unittest.TestCase):
    def test_the_launcher_is_the_ccache_there_at_build_time(self):
        builds = ["nv_build_windows", "nv_build_host", "nv_build_tsan", "nv_build_fuzz", "nv_build_bench",
                  "nv_build_bench_windows"]
        cases = [
            # (ccache when common.sh is sourced, when the tree is built, the launcher arguments)
            (False, True, ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]),
            (True, True, ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]),
            (True, False, ["-DCMAKE_CXX_COMPILER_LAUNCHER=", "-DCMAKE_C_COMPILER_LAUNCHER="]),
            (False, False, ["-DCMAKE_CXX_COMPILER_LAUNCHER=", "-DCMAKE_C_COMPILER_LAUNCHER="]),
        ]
        for sourced, built, launcher in cases:
            for build in builds:
                with self.subTest(sourced=sourced, built=built, build=build):
                    lines = configure_lines(sourced, built, build)
                    self.assertEqual(len(lines), 1, lines)
                    words = lines[0].split()
                    self.assertEqual([w for w in words if "_COMPILER_LAUNCHER=" in w], launcher)


if __name__ == "__main__":
    unittest.main(verbosity=2)

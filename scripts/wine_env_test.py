#!/usr/bin/env python3
"""Tests of scripts/wine-env.sh, run natively: the Wine stage hands the user's home back."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class WineHome(unittest.TestCase):
    def test_the_stages_after_wine_find_the_users_ccache(self):
        # Wine gets a home inside the build root; the native builds that run after the Windows
        # tests must use the user's ccache again, not an empty one in Wine's home.
        with tempfile.TemporaryDirectory() as root:
            script = r'''
                source "$1/common.sh"
                source "$1/wine-env.sh"
                before=$HOME; cache=$(ccache -k cache_dir)
                nv_wine_env
                [ "$HOME" = "$NV_BUILD_ROOT/home" ] || { echo "Wine's home is not the build's: $HOME"; exit 1; }
                nv_wine_stop
                echo "$before|$HOME|$cache|$(ccache -k cache_dir)"
            '''
            env = dict(os.environ, NV_BUILD_ROOT=root, WINEPREFIX="")
            env.pop("NV_USER_HOME", None)
            run = subprocess.run(["bash", "-c", script, "test", HERE], capture_output=True, text=True, env=env)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            before, after, cache, cache_after = run.stdout.strip().split("|")
            self.assertEqual(after, before)
            self.assertEqual(cache_after, cache)


if __name__ == "__main__":
    unittest.main(verbosity=2)

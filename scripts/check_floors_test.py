#!/usr/bin/env python3
"""Tests of scripts/check-floors.py against small trees of its own (a git folder with a floors list)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check-floors.py")

FLOORS = """# ground first
base
left right
top
outside: testing fuzz
"""

# A tree that keeps every rule: includes of its own folder, of lower floors, of system headers and of
# paths beside the file; tests and the outside folders include what they like.
GOOD = {
    "base/a.h": '#include <string>\n#include "base/b.h"\n',
    "base/b.h": "",
    "left/l.h": '#include "base/a.h"\n',
    "left/l.cpp": '#include "left/l.h"\n#include "sub/near.h"\n',
    "left/l_test.cpp": '#include "top/t.h"\n#include "testing/double.h"\n',
    "left/l_win_test.cpp": '#include "right/r.h"\n',
    "left/l_fixture_test.h": '#include "top/t.h"\n#include "testing/double.h"\n',
    "right/r.h": '#include "base/a.h"\n',
    "top/t.h": '#include "left/l.h"\n#include "right/r.h"\n#include "base/b.h"\n',
    "testing/double.h": '#include "top/t.h"\n',
    "fuzz/f.cpp": '#include "top/t.h"\n',
}


def run_check(files, floors=FLOORS):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["git", "init", "-q", root], check=True)
        os.makedirs(os.path.join(root, "scripts"))
        with open(os.path.join(root, "scripts", "floors.txt"), "w") as f:
            f.write(floors)
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, "-B", SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckFloorsTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_floors_passes(self):
        code, out = run_check(GOOD)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")

    def test_an_include_sideways_or_up_fails_and_names_the_file_and_line(self):
        cases = [
            # (file, its text, the line expected)
            ("base/a.h", '#include <string>\n#include "left/l.h"\n',
             "base/a.h:2: includes left/l.h, but left/ is on a higher floor than base/"),
            ("left/l.cpp", '  #  include "top/t.h"\n',
             "left/l.cpp:1: includes top/t.h, but top/ is on a higher floor than left/"),
            ("left/l_win.cpp", '#include "right/r.h"\n',
             "left/l_win.cpp:1: includes right/r.h, but right/ is on the same floor as left/"),
            ("right/r.h", '#include "testing/double.h"\n',
             "right/r.h:1: includes testing/double.h, and testing/ is no part of the program"),
            ("other/o.cpp", '#include "base/a.h"\n',
             "other/o.cpp: its folder other/ has no floor in scripts/floors.txt"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                code, out = run_check({**GOOD, name: text})
                self.assertEqual(code, 1, out)
                self.assertEqual(out.splitlines()[0], expected)
                self.assertEqual(len(out.splitlines()), 2, out)  # the refusal and the rule

    def test_every_refusal_is_listed(self):
        code, out = run_check({**GOOD, "base/a.h": '#include "top/t.h"\n#include "right/r.h"\n'})
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[:2], [
            "base/a.h:1: includes top/t.h, but top/ is on a higher floor than base/",
            "base/a.h:2: includes right/r.h, but right/ is on a higher floor than base/",
        ])

    def test_the_order_comes_from_the_list(self):
        # The same tree with top under base: base/ may now use top/, and top/ may use nothing above it.
        code, out = run_check(GOOD, "top\nbase\nleft right\noutside: testing fuzz\n")
        self.assertEqual(code, 1)
        self.assertIn("top/t.h:1: includes left/l.h, but left/ is on a higher floor than top/", out)


if __name__ == "__main__":
    unittest.main()

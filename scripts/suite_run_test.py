#!/usr/bin/env python3
"""Tests of scripts/suite-run.py and scripts/suite-case.sh against a stand-in test program (a Python script that answers
--gtest_list_tests and --gtest_filter as a GoogleTest program does), run natively."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "suite-run.py")
CASE_SCRIPT = os.path.join(HERE, "suite-case.sh")

# The stand-in: its cases and what each does come from the file named in FAKE_PLAN (one line per
# case, "Suite.Case pass|fail|skip|crash|crash-once"); FAKE_LISTING_FAILS makes that many listings
# end at once with no output, counted in FAKE_STATE.
FAKE = r'''
import os, sys
plan = [l.split() for l in open(os.environ["FAKE_PLAN"]) if l.strip()]
state = os.environ["FAKE_STATE"]
def bump(key):
    path = state + "." + key
    n = int(open(path).read()) if os.path.exists(path) else 0
    open(path, "w").write(str(n + 1))
    return n
args = sys.argv[1:]
if "--gtest_list_tests" in args:
    if bump("listings") < int(os.environ.get("FAKE_LISTING_FAILS", "0")):
        sys.exit(3)
    suites = []
    for name, _ in plan:
        s, c = name.split(".")
        if s not in suites:
            suites.append(s)
    for s in suites:
        print(s + ".")
        for name, _ in plan:
            if name.startswith(s + "."):
                print("  " + name.split(".")[1])
    sys.exit(0)
pattern = [a for a in args if a.startswith("--gtest_filter=")][0].split("=", 1)[1]
positive, _, negative = pattern.partition("-")
skip = set(negative.split(":")) if negative else set()
def selected(name):
    if name in skip:
        return False
    return name == positive or (positive.endswith(".*") and name.startswith(positive[:-1]))
bump("starts")
code = 0
for name, what in plan:
    if not selected(name):
        continue
    print("[ RUN      ] " + name, flush=True)
    print("output of " + name)
    if what == "crash" or (what == "crash-once" and bump("crash-" + name) == 0):
        sys.stdout.flush()
        os._exit(9)
    if what == "fail":
        print("[  FAILED  ] %s (1 ms)" % name)
        code = 1
    elif what == "skip":
        print("[  SKIPPED ] %s (0 ms)" % name)
    else:
        print("[       OK ] %s (1 ms)" % name)
sys.exit(code)
'''


class SuiteRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.exe = os.path.join(self.dir, "fake_tests.py")
        with open(self.exe, "w") as f:
            f.write(FAKE)
        self.results = os.path.join(self.dir, "results")
        self.env = dict(os.environ, FAKE_PLAN=os.path.join(self.dir, "plan"),
                        FAKE_STATE=os.path.join(self.dir, "state"))

    def tearDown(self):
        self.tmp.cleanup()

    def plan(self, lines):
        with open(self.env["FAKE_PLAN"], "w") as f:
            f.write("\n".join(lines) + "\n")

    def count(self, key):
        path = self.env["FAKE_STATE"] + "." + key
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return int(f.read())

    def run_script(self, *args):
        command = [sys.executable, SCRIPT] if args[0] != "case" else [CASE_SCRIPT]
        args = args if args[0] != "case" else args[1:]
        return subprocess.run(command + list(args) + [sys.executable, "--", self.exe],
                              env=self.env, capture_output=True, text=True, timeout=120)

    def discover(self):
        ctest_file = os.path.join(self.dir, "cases.cmake")
        run = self.run_script("discover", ctest_file, self.results, "demo.", "30")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(ctest_file) as f:
            return f.read()

    def test_a_listing_that_ends_with_no_output_is_tried_again(self):
        self.plan(["Json.Parses pass", "Json.Rejects pass", "Path.Joins pass"])
        for fails, tests in [(0, 3), (1, 3), (2, 3)]:
            with self.subTest(fails=fails):
                self.env["FAKE_LISTING_FAILS"] = str(fails)
                if os.path.exists(self.env["FAKE_STATE"] + ".listings"):
                    os.remove(self.env["FAKE_STATE"] + ".listings")
                text = self.discover()
                names = re.findall(r"add_test\(\[=*\[([^\]]+)\]", text)
                self.assertEqual(names, ["demo.Json.(suite)", "demo.Path.(suite)", "demo.Json.Parses",
                                         "demo.Json.Rejects", "demo.Path.Joins"])
                self.assertEqual(len([n for n in names if not n.endswith("(suite)")]), tests)

    def test_a_listing_that_fails_every_time_is_one_failing_test_with_its_name(self):
        self.plan(["Json.Parses pass"])
        self.env["FAKE_LISTING_FAILS"] = "9"
        text = self.discover()
        self.assertIn("demo.(listing)", text)
        self.assertEqual(self.count("listings"), 3)
        self.assertEqual(os.path.getmtime(os.path.join(self.dir, "cases.cmake")), 0)

    def test_each_case_reports_its_own_result_from_one_run_of_its_suite(self):
        self.plan(["Json.Parses pass", "Json.Rejects fail", "Json.Later skip", "Json.Dies crash",
                   "Json.AfterDeath pass", "Json.Flaky crash-once"])
        run = self.run_script("suite", self.results, "Json", "300")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("6 cases in one process", run.stdout)
        # One start, one more after each case that ended the process.
        self.assertEqual(self.count("starts"), 3)
        cases = [
            # case, exit code, more starts of the program, text in the output
            ("Parses", 0, 0, "[       OK ] Json.Parses"),
            ("Later", 0, 0, "[  SKIPPED ] Json.Later"),
            ("AfterDeath", 0, 0, "[       OK ] Json.AfterDeath"),
            ("Rejects", 1, 1, "Json.Rejects did not pass in its suite's process; it runs again alone"),
            ("Dies", 9, 1, "the process ended during this case"),
            ("Flaky", 0, 1, "[       OK ] Json.Flaky"),
        ]
        for name, code, more, text in cases:
            with self.subTest(case=name):
                before = self.count("starts")
                run = self.run_script("case", self.results, "Json", name)
                self.assertEqual(run.returncode, code, run.stdout)
                self.assertEqual(self.count("starts") - before, more)
                self.assertIn(text, run.stdout)
                self.assertIn("output of Json." + name, run.stdout)

    def test_a_case_without_a_fresh_suite_run_runs_alone(self):
        self.plan(["Json.Parses pass"])
        run = self.run_script("case", self.results, "Json", "Parses")
        self.assertEqual((run.returncode, self.count("starts")), (0, 1))
        self.run_script("suite", self.results, "Json", "300")
        # The program was built again after the suite's run.
        os.utime(self.exe, (os.path.getmtime(self.exe) + 10,) * 2)
        run = self.run_script("case", self.results, "Json", "Parses")
        self.assertEqual((run.returncode, self.count("starts")), (0, 3))


if __name__ == "__main__":
    unittest.main()

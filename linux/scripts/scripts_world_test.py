#!/usr/bin/env python3
"""The script tests' own world: the login account a run makes goes, with its home folder, on every
way out of the run, and a later run removes what a run that could not left behind."""

import os
import pwd
import signal
import subprocess
import sys
import unittest

from scripts_world import HERE, left_running, main, owner_comment, remove_leftover_accounts, run_within

# A run as main() makes it: the account, then the tests (here a wait for its input's end), then the
# removal on a normal end. It prints the account's name and its keeper's process id.
RUN = """
import sys
sys.path.insert(0, sys.argv[1])
from scripts_world import Account
try:
    Account.make()
    print(Account.name, Account.keeper.pid, flush=True)
    sys.stdin.read()
finally:
    Account.remove()
"""


def account_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def add_account(name, comment):
    subprocess.run(["useradd", "--create-home", "--shell", "/bin/bash", "--comment", comment, name], check=True)


def remove_account(name):
    subprocess.run(["userdel", "--remove", "--force", name], capture_output=True)


class AccountTest(unittest.TestCase):
    def test_the_account_goes_on_every_way_out(self):
        # This program takes in the run's keeper once the run is gone (main makes it a subreaper),
        # so the keeper's end is one to wait for.
        for way in ["end", "SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"]:
            with self.subTest(way=way):
                run = subprocess.Popen([sys.executable, "-c", RUN, HERE], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                name, keeper = run.stdout.readline().decode().split()
                self.addCleanup(remove_account, name)
                home = pwd.getpwnam(name).pw_dir
                self.assertTrue(os.path.isdir(home))
                if way == "end":
                    run.stdin.close()
                else:
                    run.send_signal(getattr(signal, way))
                run.wait(60)
                run.stdout.close()
                if run.stdin:
                    run.stdin.close()
                try:
                    os.waitpid(int(keeper), 0)
                except ChildProcessError:
                    pass  # the run waited for it itself
                self.assertFalse(account_exists(name), way)
                self.assertFalse(os.path.exists(home), way)

    def test_a_later_run_removes_the_accounts_of_runs_that_are_gone(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        accounts = [("nvtest-a0a0a1", owner_comment(os.getpid()), True),  # a run going on beside
                    ("nvtest-a0a0a2", "nvtest run %d 1" % os.getpid(), False),  # another run, same number
                    ("nvtest-a0a0a3", "nvtest run %d 1" % gone.pid, False),
                    ("nvtest-a0a0a4", "", True),  # not one this world made
                    ("nvtest-a0a0a5", "someone else's", True)]
        for name, comment, _ in accounts:
            remove_account(name)
            add_account(name, comment)
            self.addCleanup(remove_account, name)
        remove_leftover_accounts()
        for name, comment, kept in accounts:
            with self.subTest(comment=comment):
                self.assertEqual(account_exists(name), kept)
                self.assertEqual(os.path.isdir("/home/" + name), kept)


class RunTest(unittest.TestCase):
    def test_a_run_past_its_time_fails_with_all_below_it_ended(self):
        # Its child holds the run's output open: a wait for that output's end would last as long.
        with self.assertRaisesRegex(AssertionError, "still ran after 1 s"):
            run_within(["bash", "-c", "echo started; sleep 300 & wait"], b"", subprocess.PIPE, 1)
        self.assertEqual(left_running(wait=0), [])


if __name__ == "__main__":
    main()

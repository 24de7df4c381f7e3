#!/usr/bin/env python3
"""Runs the Windows test programs' cases one suite per Wine process, each case still its own test.

Starting Wine costs far more than most cases, so a test program's cases are listed once, and CTest
gets, per suite, one test that runs the whole suite in one process (named "<folder>.<Suite>.(suite)",
made a fixture of the suite's cases), and per case the test it had before ("<folder>.<Suite>.<Case>"),
which reports the case's result from that run. A case that did not pass there (it failed, the
process died during it, or the suite's run did not happen) runs again alone in its own process, as
every case used to, and that run's result is the case's result: a failing case keeps its own name
and its own output in the log.

  suite-run.py discover CTEST_FILE RESULTS_DIR PREFIX TIMEOUT EMULATOR... -- EXE
      lists the cases (tried three times: under heavy load a Wine process now and then ends at
      once with no output) and writes the tests into CTEST_FILE; a listing that fails every time
      becomes one failing test named "<prefix>(listing)" with the output of each try.
  suite-run.py suite RESULTS_DIR SUITE CASE_TIMEOUT EMULATOR... -- EXE
      runs the suite's cases in one process and files each case's result in RESULTS_DIR, where
      scripts/suite-case.sh (each case's test) reads it.
"""

import os
import queue
import re
import subprocess
import sys
import threading
import time
import urllib.parse

LISTING_TRIES = 3
SCRIPT = os.path.abspath(__file__)
CASE_SCRIPT = os.path.join(os.path.dirname(SCRIPT), "suite-case.sh")

RUN = re.compile(r"\[ RUN      \] (\S+)")
DONE = re.compile(r"\[ {7}OK \] (\S+)|\[  FAILED  \] (\S+) \(|\[  SKIPPED \] (\S+) \(")


def split_command(args):
    """EMULATOR... -- EXE: the emulator's words and the program."""
    cut = args.index("--")
    return args[:cut], args[cut + 1]


def result_path(results, name):
    return os.path.join(results, urllib.parse.quote(name, safe="") + ".txt")


def cmake_quote(text):
    level = 0
    while "]" + "=" * level + "]" in text + "]":
        level += 1
    return "[" + "=" * level + "[" + text + "]" + "=" * level + "]"


def parse_listing(output):
    """(suite, case, test name) for every case of a --gtest_list_tests output, named as CMake's
    gtest_discover_tests names them (values and type parameters shown in the name)."""
    cases = []
    suite = pretty_suite = type_param = None
    for line in output.splitlines():
        if not line.strip() or "gtest_main.cc" in line or line.startswith("Running main"):
            continue
        if not line.startswith("  "):
            suite = re.sub(r"\.( *#.*)?$", "", line)
            type_param = None
            if "#" in line:
                pretty_suite = re.sub(r"/.*", "", line)
                type_param = re.sub(r".*/[0-9]+[ .#]+TypeParam = (.*)", r"\1", line)
            else:
                pretty_suite = suite
            pretty_suite = re.sub(r"^DISABLED_", "", pretty_suite)
            continue
        case = line.strip()
        if "#" in case:
            pretty_case = re.sub(r"/[0-9]+[ #]+GetParam\(\) = ", "/", case)
        else:
            pretty_case = case
        pretty_case = re.sub(r"^DISABLED_", "", pretty_case)
        case = re.sub(r" +#.*", "", case)
        name = pretty_suite + "." + pretty_case
        if type_param is not None:
            name += "<" + type_param + ">"
        cases.append((suite, case, name))
    return cases


def discover(args):
    ctest_file, results, prefix, timeout = args[:4]
    emulator, exe = split_command(args[4:])
    tries = []
    cases = None
    for attempt in range(LISTING_TRIES):
        try:
            run = subprocess.run(emulator + [exe, "--gtest_list_tests"], capture_output=True, text=True,
                                 errors="replace", timeout=float(timeout))
            out = run.stdout + run.stderr
            if run.returncode == 0 and re.search(r"^\S.*\.", run.stdout, re.M):
                cases = parse_listing(run.stdout)
                break
            tries.append("try %d ended with %d:\n%s" % (attempt + 1, run.returncode, out))
        except subprocess.TimeoutExpired:
            tries.append("try %d gave no answer in %s s" % (attempt + 1, timeout))
        if attempt + 1 < LISTING_TRIES:
            time.sleep(2 * (attempt + 1))
    lines = []
    if cases is None:
        message = "Listing the cases of %s failed %d times:\n%s" % (exe, LISTING_TRIES, "\n".join(tries))
        lines.append("add_test(%s %s -c %s)" % (
            cmake_quote(prefix + "(listing)"), cmake_quote(sys.executable),
            cmake_quote("import sys; print(%r); sys.exit(1)" % message)))
    else:
        os.makedirs(results, exist_ok=True)
        suites = []
        for suite, _, _ in cases:
            if suite not in suites:
                suites.append(suite)
        for suite in suites:
            fixture = prefix + suite
            batch = prefix + suite + ".(suite)"
            lines.append("add_test(%s %s %s suite %s %s 300 %s -- %s)" % (
                cmake_quote(batch), cmake_quote(sys.executable), cmake_quote(SCRIPT), cmake_quote(results),
                cmake_quote(suite), " ".join(cmake_quote(e) for e in emulator), cmake_quote(exe)))
            # The suite's run reports its cases through them; it fails only if it could not start.
            lines.append("set_tests_properties(%s PROPERTIES FIXTURES_SETUP %s TIMEOUT 3600)" % (
                cmake_quote(batch), cmake_quote(fixture)))
        for suite, case, name in cases:
            test = prefix + name
            lines.append("add_test(%s %s %s %s %s %s -- %s)" % (
                cmake_quote(test), cmake_quote(CASE_SCRIPT), cmake_quote(results),
                cmake_quote(suite), cmake_quote(case), " ".join(cmake_quote(e) for e in emulator),
                cmake_quote(exe)))
            disabled = " DISABLED TRUE" if suite.startswith("DISABLED_") or case.startswith("DISABLED_") else ""
            lines.append("set_tests_properties(%s PROPERTIES FIXTURES_REQUIRED %s TIMEOUT 300%s "
                         "SKIP_REGULAR_EXPRESSION %s)" % (cmake_quote(test), cmake_quote(prefix + suite),
                                                          disabled, cmake_quote("\\[  SKIPPED \\]")))
    tmp = ctest_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    if cases is None:
        # Older than any program: the next run of CTest lists the cases again.
        os.utime(tmp, (0, 0))
    os.replace(tmp, ctest_file)
    return 0


def run_suite_once(command, case_timeout, results, suite, finished):
    """Runs the program once and files each case's result as it ends. Returns the case that was
    running when the process ended or was stopped (None when it ended between cases)."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", bufsize=1)
    lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    current, captured, last = None, [], time.monotonic()
    while True:
        try:
            line = lines.get(timeout=5)
        except queue.Empty:
            if proc.poll() is not None and lines.empty():
                # Ended, though a program it started may still hold the output open.
                break
            if current is not None and time.monotonic() - last > case_timeout:
                # One case stuck past its time: the rest of the suite is run without it.
                proc.kill()
                captured.append("\n(stopped after %d s)\n" % case_timeout)
                break
            continue
        if line is None:
            break
        started = RUN.search(line)
        if started:
            current, captured, last = started.group(1), [line], time.monotonic()
            continue
        captured.append(line)
        done = DONE.search(line)
        if done and current is not None and current in (done.group(1), done.group(2), done.group(3)):
            state = "passed" if done.group(1) else ("failed" if done.group(2) else "skipped")
            with open(result_path(results, current), "w") as f:
                f.write(state + "\n" + "".join(captured))
            finished.add(current)
            current, captured = None, []
    proc.wait()
    if current is not None:
        with open(result_path(results, current), "w") as f:
            f.write("failed\n" + "".join(captured) + "\n(the process ended during this case: %d)\n"
                    % proc.returncode)
        finished.add(current)
    return current


def suite(args):
    results, name, case_timeout = args[:3]
    emulator, exe = split_command(args[3:])
    os.makedirs(results, exist_ok=True)
    prefix = urllib.parse.quote(name + ".", safe="")
    for old in os.listdir(results):
        if old.startswith(prefix):
            os.remove(os.path.join(results, old))
    finished = set()
    # A process that dies in a case leaves that case failed; the suite goes on without the cases
    # that ended, in a new process, so that one crash costs one case its shared run, not the suite.
    while True:
        skip = ":".join(sorted(finished))
        pattern = name + ".*" + ("-" + skip if skip else "")
        stuck = run_suite_once(emulator + [exe, "--gtest_filter=" + pattern, "--gtest_also_run_disabled_tests"],
                               float(case_timeout), results, name, finished)
        if stuck is None:
            break
    states = {}
    for done in sorted(finished):
        with open(result_path(results, done)) as f:
            states.setdefault(f.readline().strip(), []).append(done)
    print("%s: %d cases in one process: %d passed, %d skipped, %d to run again alone%s" % (
        name, len(finished), len(states.get("passed", [])), len(states.get("skipped", [])),
        len(states.get("failed", [])), "".join("\n  " + n for n in states.get("failed", []))))
    return 0


def main():
    command, args = sys.argv[1], sys.argv[2:]
    return {"discover": discover, "suite": suite}[command](args)


if __name__ == "__main__":
    sys.exit(main())

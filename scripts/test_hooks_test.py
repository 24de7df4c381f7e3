#!/usr/bin/env python3
"""Every NV_ environment variable the program's own code names (the floors' folders of
scripts/floors.txt, tests left out) is either a test hook, read only through the test-hook gate
(ReadTestHook, ReadTestHookGuardedBy), or one of the few variables a user may set, named in
USER_VARIABLES below. A hook read straight from the environment would let anybody who can set a
variable for the program steer it, elevated copies included."""

import importlib.util
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# The one list of NV_ variables that are no test hook, each with why it is read without the gate
# and the rule that keeps that read where it belongs: the call that must come first, in the same
# function, before every read past the gate.
USER_VARIABLES = {
    # The ssh hand-shake: ssh starts this program as its askpass helper with the variable set, and
    # the program then answers with the password the waiting copy hands over. Only that start (the
    # program and one prompt, IsAskpassStart) reads it: in every other mode, an elevated "--job"
    # above all, a variable left in the environment is ignored.
    "NV_INSTALLER_ASKPASS": ("the ssh hand-shake, read only in the start ssh makes", "IsAskpassStart"),
}

# The gate's own functions, and the readers that go past it.
GATED = ("ReadTestHook", "ReadTestHookGuardedBy")
UNGATED = ("HasEnvironmentVariable", "ReadEnvironmentVariable", "GetEnvironmentVariableW",
           "GetEnvironmentVariableA", "GetEnvironmentVariable", "getenv", "_wgetenv", "secure_getenv")
# Where the gate itself is declared and reads the environment (with the name it was given).
GATE_FILES = {"foundation/locations.h", "foundation/locations.cpp", "foundation/locations_win.cpp"}

LITERAL = re.compile(r'(?:L|u8|u|U)?"(NV_[A-Za-z0-9_]+)')
CALL = re.compile(r'\b(%s)\s*\(\s*' % "|".join(sorted(GATED + UNGATED, key=len, reverse=True)))
NAME_ARGUMENT = re.compile(r'(?:L|u8|u|U)?"([^"\\]*)"')


# The floors list is read as scripts/check-floors.py reads it.
_spec = importlib.util.spec_from_file_location("check_floors", os.path.join(HERE, "check-floors.py"))
check_floors = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_floors)


def floor_folders(root):
    return list(check_floors.read_floors(os.path.join(root, "scripts", "floors.txt"))[0])


def without_comments(text):
    """The text with its comments blanked out; string and character literals stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def program_sources(root):
    for folder in floor_folders(root):
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")) or name.endswith(("_test.cpp", "_test.h")):
                    continue
                path = os.path.join(base, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


NAMESPACE_OPENING = re.compile(r'(?:\bnamespace(?:\s+[\w:]+)?|\bextern\s+"C\+*")\s*$')


def function_body_start(text, position):
    """Where the body of the function holding `position` opens (just after its brace); -1 when the
    position stands outside every function (at namespace level)."""
    opened = []
    for i in range(position):
        if text[i] == "{":
            opened.append(i)
        elif text[i] == "}" and opened:
            opened.pop()
    for brace in opened:
        if not NAMESPACE_OPENING.search(text[:brace]):
            return brace + 1
    return -1


def scan(root):
    """(the NV_ variables named, {name: files reading it through the gate}, faults found)."""
    named = {}
    gated = {}
    faults = []
    for relative, path in program_sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = without_comments(f.read())
        for match in LITERAL.finditer(text):
            named.setdefault(match.group(1), set()).add(relative)
        for call in CALL.finditer(text):
            line = text.count("\n", 0, call.start()) + 1
            argument = NAME_ARGUMENT.match(text, call.end())
            name = argument.group(1) if argument else None
            if call.group(1) in GATED:
                if name is not None:
                    gated.setdefault(name, set()).add(relative)
            elif name is None:
                if relative not in GATE_FILES:
                    faults.append("%s:%d: %s of a name that is not written out: the gate cannot be "
                                  "told from here" % (relative, line, call.group(1)))
            elif name.startswith("NV_") and name not in USER_VARIABLES:
                faults.append("%s:%d: %s reads the test hook %s past the test-hook gate (ReadTestHook)"
                              % (relative, line, call.group(1), name))
            elif name in USER_VARIABLES:
                guard = USER_VARIABLES[name][1]
                start = function_body_start(text, call.start())
                if start < 0 or not re.search(r"\b%s\s*\(" % guard, text[start:call.start()]):
                    faults.append("%s:%d: %s reads %s without asking %s first in the same function"
                                  % (relative, line, call.group(1), name, guard))
    for name, files in sorted(named.items()):
        if name not in USER_VARIABLES and name not in gated:
            faults.append("%s is named in %s but never read through the test-hook gate, nor listed "
                          "among the variables a user may set" % (name, ", ".join(sorted(files))))
    return named, gated, faults


def make_tree(root, files):
    with open(os.path.join(root, "scripts", "floors.txt"), "w") as f:
        f.write("# ground first\nbase\ntop\noutside: testing\n")
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class TestHooks(unittest.TestCase):
    def test_every_nv_variable_of_the_program_is_gated_or_a_users(self):
        named, gated, faults = scan(SOURCE)
        print("\nThe NV_ variables the program names:")
        for name in sorted(named):
            how = "a user's: " + USER_VARIABLES[name][0] if name in USER_VARIABLES else "test hook"
            print("  %-28s %s (%s)" % (name, how, ", ".join(sorted(named[name]))))
        self.assertIn("NV_INSTALLER_ROOT", named)
        self.assertIn("NV_INSTALLER_RUN_KEY", gated)
        self.assertEqual(faults, [])

    def test_the_scan_tells_gated_from_ungated_reads(self):
        cases = [
            # (the file's text, the faults' count)
            ('auto a = ReadTestHook(L"NV_A");\n', 0),
            ('auto a = ReadTestHookGuardedBy(L"NV_A", mutex);\n', 0),
            # The askpass variable only after the askpass start was recognised, in that function.
            ('int F(W w) {\n if (IsAskpassStart(w) && HasEnvironmentVariable(L"NV_INSTALLER_ASKPASS")) {}\n}\n',
             0),
            ('namespace nv {\nint F(W w) {\n  if (!IsAskpassStart(w)) { return 0; }\n'
             '  auto v = ReadEnvironmentVariable(L"NV_INSTALLER_ASKPASS");\n}\n}\n', 0),
            ('int F(W w) {\n if (HasEnvironmentVariable(L"NV_INSTALLER_ASKPASS")) {}\n}\n', 1),
            ('int F(W w) {\n if (HasEnvironmentVariable(L"NV_INSTALLER_ASKPASS") && IsAskpassStart(w)) {}\n}\n',
             1),  # asked only after the read
            ('bool G(W w) { return IsAskpassStart(w); }\n'
             'int F() {\n auto v = ReadEnvironmentVariable(L"NV_INSTALLER_ASKPASS");\n}\n', 1),
            ('namespace {\nauto v = ReadEnvironmentVariable(L"NV_INSTALLER_ASKPASS");\n}\n', 1),
            ('// HasEnvironmentVariable(L"NV_A") in a comment\nauto a = ReadTestHook(L"NV_A");\n', 0),
            ('if (HasEnvironmentVariable(L"NV_A")) {}\n', 2),  # past the gate, and never gated
            ('auto a = ReadTestHook(L"NV_A");\nauto b = ReadEnvironmentVariable(L"NV_A");\n', 1),
            ('const char* v = std::getenv("NV_B");\n', 2),
            ('auto v = GetEnvironmentVariableW(name, buffer, 10);\n', 1),  # a name not written out
            ('for (auto* h : {L"NV_C", L"NV_D"}) ReadTestHook(h);\nReadTestHook(L"NV_C");\n', 1),
            ('auto local = ReadEnvironmentVariable(L"LOCALAPPDATA");\n', 0),  # not the program's
        ]
        for text, count in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "scripts"))
                make_tree(root, {"top/a.cpp": text, "top/a_test.cpp": 'getenv("NV_T");\n',
                                 "testing/t.cpp": 'getenv("NV_T");\n'})
                faults = scan(root)[2]
                self.assertEqual(len(faults), count, faults)


if __name__ == "__main__":
    unittest.main(verbosity=2)

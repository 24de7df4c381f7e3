#!/usr/bin/env python3
"""Checks a build tree's compile commands: the checkout's folder appears in them only as a path.

ccache (with CCACHE_BASEDIR) rewrites path arguments relative to the checkout, so a clone in another
folder (every CI run) takes each object straight from the cache. A definition holding the folder
(the tests' NV_SOURCE_DIR) defeats that for every file that gets it: ccache must preprocess the file
again to find the object. Only the files that use the definition may carry it.

  clone_paths_test.py BUILD_DIR SOURCE_DIR
"""

import json
import os
import shlex
import sys
import unittest


def normalised(text):
    text = text.replace("\\", "/")
    while "//" in text:
        text = text.replace("//", "/")
    return text


def folder_in_definitions(command, source_dir):
    """The -D words of a compile command that hold the checkout's folder (in either form)."""
    return [w for w in shlex.split(command) if w.startswith("-D") and source_dir in normalised(w)]


class ClonePaths(unittest.TestCase):
    build_dir = None
    source_dir = None

    def test_only_the_files_that_use_the_source_folder_carry_it(self):
        with open(os.path.join(self.build_dir, "compile_commands.json")) as f:
            entries = json.load(f)
        self.assertTrue(entries)
        carriers = 0
        for entry in entries:
            with open(entry["file"], errors="replace") as f:
                uses = "NV_SOURCE_DIR" in f.read()
            words = folder_in_definitions(entry["command"], self.source_dir)
            if uses:
                carriers += 1
                self.assertTrue(words, "%s uses NV_SOURCE_DIR but is not given it" % entry["file"])
            else:
                self.assertEqual(words, [], "%s carries the checkout's folder" % entry["file"])
        self.assertGreater(carriers, 0, "no file of the tree uses NV_SOURCE_DIR: the check saw nothing")

    def test_the_check_sees_both_forms_of_the_folder(self):
        command = ('g++ -DNV_WINDOWS=1 "-DNV_SOURCE_DIR=\\"Z:\\\\\\\\src\\\\\\\\nv\\"" -I/src/nv '
                   '-DOTHER=/src/nv/x -o a.obj -c /src/nv/a.cpp')
        self.assertEqual(len(folder_in_definitions(command, "/src/nv")), 2)
        self.assertEqual(folder_in_definitions("g++ -I/src/nv -c /src/nv/a.cpp", "/src/nv"), [])


if __name__ == "__main__":
    ClonePaths.build_dir = os.path.abspath(sys.argv[1])
    ClonePaths.source_dir = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)

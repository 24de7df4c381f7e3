#!/usr/bin/env python3
"""Fails when a file of the program includes a folder it may not use (scripts/floors.txt).

Usage: check-floors.py [SOURCE_DIR]. Reads the files git knows or would add (*.cpp, *.h), leaves out
tests (*_test.cpp, and their helpers *_test.h) and the folders the list puts outside the floors, and
prints one line per include that goes sideways or up."""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_floors(path):
    """{folder: floor number}, and the set of folders outside the floors."""
    floors, outside = {}, set()
    number = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("outside:"):
                outside.update(line[len("outside:"):].split())
                continue
            number += 1
            for folder in line.split():
                floors[folder] = number
    return floors, outside


def check(source_dir, floors, outside):
    """The refusals, one sentence each."""
    files = subprocess.run(["git", "-C", source_dir, "ls-files", "-co", "--exclude-standard", "*.cpp", "*.h"],
                           check=True, capture_output=True, text=True).stdout.split()
    refusals = []
    for name in sorted(files):
        folder = name.split("/", 1)[0] if "/" in name else ""
        if folder in outside or name.endswith(("_test.cpp", "_test.h")):
            continue
        if folder not in floors:
            refusals.append(f"{name}: its folder {folder or '(the top)'}/ has no floor in scripts/floors.txt")
            continue
        with open(os.path.join(source_dir, name), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue
                target = m.group(1).split("/", 1)[0]
                if target == folder or (target not in floors and target not in outside):
                    continue  # its own folder, or a path beside the file
                if target in outside:
                    refusals.append(f"{name}:{number}: includes {m.group(1)}, and {target}/ is no part of the program")
                elif floors[target] >= floors[folder]:
                    where = "the same floor as" if floors[target] == floors[folder] else "a higher floor than"
                    refusals.append(f"{name}:{number}: includes {m.group(1)}, but {target}/ is on {where} {folder}/")
    return refusals


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    floors, outside = read_floors(os.path.join(source_dir, "scripts", "floors.txt"))
    refusals = check(source_dir, floors, outside)
    for line in refusals:
        print(line)
    if refusals:
        print("A folder may use only its own files and those of lower floors (scripts/floors.txt).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The newcomer's road end to end: scripts/build.sh in its demo mode, headless (no DISPLAY), in a demo
folder of its own inside the build root; its window driven through testing/'s window driver
(nv-demo-driver.exe, run in the demo's Wine prefix): the printed account signs in, the demo products
are listed, the viewer is installed and started, and its window shows the product's name and version
(its picture: build/screens/demo_viewer_window.png). Then Ctrl+C, as a person at the terminal would,
after which nothing build.sh started may still run: no process of its session, nothing in the
demo's Wine prefix, no display, no API double.

Nothing here skips: a missing build, Wine or Xvfb fails the run (scripts/test.sh runs it)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BUILD_ROOT = os.environ.get("NV_BUILD_ROOT", os.path.join(SOURCE, "build"))
WINE = "/usr/lib/wine/wine64"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Output:
    """build.sh's output, read line by line on a thread and echoed with a prefix."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            sys.stdout.write("build.sh| " + line)
            sys.stdout.flush()
            with self.lock:
                self.lines.append(line.rstrip("\n"))
                self.lock.notify_all()

    def wait_for(self, pattern, seconds, process):
        deadline = time.monotonic() + seconds
        with self.lock:
            while True:
                for line in self.lines:
                    match = re.search(pattern, line)
                    if match:
                        return match
                if process.poll() is not None or time.monotonic() > deadline:
                    return None
                self.lock.wait(1)


def session_processes(session):
    """The live processes (pid, command) of a session, this test's own excepted."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            if fields[0] != "Z" and int(fields[3]) == session:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    found.append((int(name), f.read().replace(b"\0", b" ").decode(errors="replace")))
        except (OSError, ValueError):
            pass
    return found


def prefix_processes(prefix):
    """The live processes whose environment names the Wine prefix."""
    needle = ("WINEPREFIX=" + prefix).encode() + b"\0"
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if needle in f.read() + b"\0":
                    with open("/proc/%s/cmdline" % name, "rb") as f:
                        found.append((int(name), f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


def listening(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def main():
    os.makedirs(BUILD_ROOT, exist_ok=True)
    demo_root = tempfile.mkdtemp(prefix="demo-test-", dir=BUILD_ROOT)
    prefix = os.path.join(demo_root, "wineprefix")
    report = os.path.join(demo_root, "view.json")
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPREFIX"):
        env.pop(name, None)
    env["NV_DEMO_ROOT"] = demo_root
    env["NV_INSTALLER_VIEW_REPORT"] = windows_path(report)
    failures = []

    # As from a terminal: a session of its own, and Ctrl+C not ignored (a shell that started this test
    # in the background would have it ignored, and then build.sh could not trap it).
    build = subprocess.Popen([os.path.join(HERE, "build.sh")], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env, start_new_session=True, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    output = Output(build.stdout)
    display = None
    try:
        account = output.wait_for(r"Sign in with the e-mail (\S+) and the password (\S+) ", 1200, build)
        display = output.wait_for(r"the private display (:\d+)\.", 5, build)
        if account is None or display is None:
            failures.append("build.sh never printed the demo's account and its private display")
        else:
            driver_env = dict(env, WINEPREFIX=prefix, HOME=os.path.join(demo_root, "home"), WINEDEBUG="-all",
                              DISPLAY=display.group(1), NV_SCREENS_DIR=os.path.join(BUILD_ROOT, "screens"))
            driver = subprocess.run(
                [WINE, os.path.join(BUILD_ROOT, "win", "testing", "nv-demo-driver.exe"), windows_path(report),
                 account.group(1), account.group(2),
                 windows_path(os.path.join(demo_root, "program", "NorvaleInstaller.exe"))],
                env=driver_env, stdin=subprocess.DEVNULL, timeout=600)
            if driver.returncode != 0:
                failures.append("the window driver failed (%d)" % driver.returncode)
    finally:
        # Ctrl+C at the terminal: SIGINT to build.sh's whole process group.
        if build.poll() is None:
            os.killpg(build.pid, signal.SIGINT)
        try:
            code = build.wait(120)
        except subprocess.TimeoutExpired:
            code = None
    if code != 130:
        failures.append("build.sh did not end on Ctrl+C as interrupted (exit %s)" % code)
    ports = {}
    try:
        with open(os.path.join(demo_root, "api-ports.json")) as f:
            ports = json.load(f)
    except (OSError, ValueError):
        failures.append("the API double wrote no ports")
    if not wait_until(lambda: not session_processes(build.pid) and not prefix_processes(prefix), 30):
        failures.append("left running: %s" % sorted(set(session_processes(build.pid) + prefix_processes(prefix))))
    if display is not None and os.path.exists("/tmp/.X%s-lock" % display.group(1)[1:]):
        failures.append("the private display %s is still up" % display.group(1))
    for which, port in sorted(ports.items()):
        if listening(port):
            failures.append("the API double still listens on its %s port %d" % (which, port))
    # The leftover folder stays for a look when something failed.
    if failures:
        print("demo world test FAILED (its folder: %s):" % demo_root)
        for failure in failures:
            print("  " + failure)
        return 1
    shutil.rmtree(demo_root, ignore_errors=True)
    print("demo world test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The server script under real bash, as root in a disposable server (scripts_world): every verb,
its failures, and the sudo rule with the copy it runs."""

import base64
import ctypes
import fcntl
import grp
import json
import os
import pwd
import signal
import stat
import struct
import subprocess
import threading
import time
import unittest

from scripts_world import (Account, FifoWriter, ReleaseKey, Run, World, WorldTest, core_package, descendants,
                           left_running, main, mode_of, program_of, protocol, server_script, sha256_hex)
from server_world import INSTALL_DAEMON, tar_gz

PACKAGE = "nv-core-linux.tar.gz"
CHOSEN = "correct horse battery staple"
RULE_SCRIPT = "/opt/norvale/installer/server.sh"
MAKERS_HOST = "dl.norvale.test"
LOCK = "/var/lib/norvale-installer.lock"
WORK = "/var/lib/norvale-installer.work"


def b64(text):
    return base64.b64encode(text.encode()).decode()


# curl as the server's own download calls it: it "downloads" /var/tmp/source.tar.gz, or fails with 22
# while the switch curl-fails is on.
COPYING_CURL = ('#!/bin/bash\necho "$*" >>/var/lib/nvtest/curl.calls\nfor a; do out=$prev; prev=$a; done\n'
                'while [ $# -gt 0 ]; do [ "$1" = --output ] && out=$2; shift; done\n'
                '[ -f /var/lib/nvtest/curl-fails ] && exit 22\n'
                'if [ "$out" = - ]; then cat /var/tmp/source.tar.gz; else cp /var/tmp/source.tar.gz "$out"; fi\n')


# curl that sends 8 MiB for as long as they are taken, and notes how many bytes were.
ENDLESS_CURL = ('#!/usr/bin/python3\nimport os\nsent = 0\ntry:\n    while sent < 8 << 20:\n'
                '        sent += os.write(1, bytes(65536))\nexcept OSError:\n    pass\n'
                'with open("/var/lib/nvtest/curl.sent", "w") as f:\n    f.write(str(sent))\n')


class LargestFile:
    """Watches the sizes of the files in the folders of a folder whose names begin with `prefix`,
    from now until stop(), which gives the largest."""

    def __init__(self, folder, prefix):
        self.folder = folder
        self.prefix = prefix
        self.largest = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.is_set():
            for folder, _, names in os.walk(self.folder):
                if not os.path.relpath(folder, self.folder).startswith(self.prefix):
                    continue
                for name in names:
                    try:
                        self.largest = max(self.largest, os.stat(os.path.join(folder, name)).st_size)
                    except OSError:
                        pass

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.largest


def report_of(result):
    """What a login user's program printed as JSON, or its error output as a failure."""
    try:
        return json.loads(result.stdout)
    except ValueError:
        raise AssertionError(result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))


class ServerTest(WorldTest):
    def install(self, data=None, answers=(), *options, name=PACKAGE, upload=True, inherited=None):
        data = core_package() if data is None else data
        if upload:
            self.world.upload(data, name)
        return self.world.server("install", "--name", name, "--sha256", sha256_hex(data), "--version", "7.1.0",
                                 *options, home=Account.home, answers=list(answers), inherited=inherited)

    def installed(self, *answers, **kw):
        run = self.install(None, answers or (CHOSEN, CHOSEN), **kw)
        self.assertEqual(run.code, 0, run)
        return run


class FrameTest(ServerTest):
    def test_probe_says_nothing_and_answers_root_only(self):
        run = self.world.server("probe")
        self.assertEqual((run.code, run.out), (0, ""))
        self.world.write("/var/tmp/probe.sh", server_script(), 0o755)
        self.assertEqual(self.world.run(["bash", "/var/tmp/probe.sh", "probe"], as_user=True).returncode, 1)

    def test_arguments_it_refuses(self):
        self.world.write("/var/tmp/plain", "x")
        cases = [
            (["status", "--frob"], "fail args --frob"),
            (["status", "--name", "../x"], "fail args name"),
            (["status", "--name", ".hidden"], "fail args name"),
            (["status", "--answers", "/var/tmp/plain"], "fail args answers"),
            (["dance"], "fail args verb"),
            (["status", "--url"], "fail args --url"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = self.world.server(*args)
                self.assertEqual(run.code, 2, run)
                self.assertEqual(run.lines, ["root ok", line])

    def test_the_older_installers_stage_goes_unless_it_is_not_roots(self):
        self.world.write("/var/tmp/norvale-install/old.tar.gz", "x")
        run = self.world.server("status")
        self.assertIn("  removed the older installers' folder /var/tmp/norvale-install", run.out)
        self.assertFalse(self.world.exists("/var/tmp/norvale-install"))
        self.world.write("/var/tmp/norvale-install/x", "x")
        os.chown(self.world.path("/var/tmp/norvale-install"), Account.uid, -1)
        self.world.server("status")
        self.assertTrue(self.world.exists("/var/tmp/norvale-install/x"))

    def test_a_verb_finishes_when_the_program_is_gone(self):
        # The program's end of the connection closes right after the first line: the script's
        # writes fail from then on, and the install still completes.
        data = core_package()
        self.world.upload(data)
        self.world.write("/var/tmp/received/server.sh", server_script(), 0o600)
        script = ("bash /var/tmp/received/server.sh install --name %s --sha256 %s --version 7 --user-home %s"
                  " | head -n 1" % (PACKAGE, sha256_hex(data), Account.home))
        result = self.world.run(["bash", "-c", script])
        self.assertEqual(result.stdout.decode(), "@nvi root ok\n")
        self.assertTrue(self.world.exists("/var/lib/norvale-installer/install-daemon.sh"))
        self.assertTrue(self.world.exists("/var/lib/nvtest/active"))


class CheckTest(ServerTest):
    def test_a_fit_server(self):
        run = self.world.server("check")
        self.assertEqual(run.code, 0, run)
        facts = dict(line.split(" ", 2)[1:] for line in run.lines if line.startswith("fact "))
        self.assertEqual(facts["arch"], "x86_64")
        self.assertEqual(facts["systemd"], "252")
        self.assertEqual((facts["disk"], facts["installed"], facts["sudo"]), ("ok", "no", "ok"))
        self.assertIn(facts["tpm"], ("yes", "no"))
        self.assertEqual(run.lines[0:2], ["root ok", "step check Checking the server"])
        self.assertEqual(run.lines[-1], "ok checked")

    def test_what_makes_a_server_unfit(self):
        with open(self.world.cpuinfo, "w") as f:
            f.write("processor\t: 0\nflags\t\t: fpu avx2 bmi1 fma movbe f16c abm\n")
        run = self.world.server("check")
        self.assertEqual((run.code, run.lines[-1]), (11, "fail cpu bmi2"))
        with open(self.world.cpuinfo, "w") as f:
            f.write("processor\t: 0\nflags\t\t: fpu avx2 bmi1 bmi2 fma movbe f16c abm\n")

        self.world.write("/usr/local/bin/uname", "#!/bin/sh\necho aarch64\n", 0o755)
        run = self.world.server("check")
        self.assertEqual((run.code, run.lines[-1]), (10, "fail arch aarch64"))
        os.unlink(self.world.path("/usr/local/bin/uname"))

        self.world.systemd = False
        run = self.world.server("check")
        self.assertEqual((run.code, run.lines[-1]), (12, "fail systemd"))
        self.world.systemd = True

        empty = os.path.join(self.world.tmp, "empty")
        os.mkdir(empty)
        self.world.mount(empty, "/usr/sbin")
        run = self.world.server("check")
        self.assertEqual((run.code, run.lines[-1]), (13, "fail tool useradd"))
        self.world.extra_mounts.pop()

        df = "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\necho 'x 1 1 %s 1%% /'\n"
        self.world.write("/usr/local/bin/df", df % "123000", 0o755)
        run = self.world.server("check")
        self.assertEqual((run.code, run.lines[-1]), (14, "fail disk /var/tmp 120"))
        self.world.write("/usr/local/bin/df", df % "lots", 0o755)
        self.assertEqual(self.world.server("check").code, 0, "a df without a number passes")

    def test_the_servers_own_download(self):
        data = core_package()
        source = self.world.write("/var/tmp/source.tar.gz", data)
        self.world.write("/usr/local/bin/curl", COPYING_CURL, 0o755)
        options = ["--url", "https://dl.example/x;rm -rf /", "--name", PACKAGE, "--sha256", sha256_hex(data)]
        run = self.world.server("check", *options)
        self.assertEqual(run.lines[-3:], ["step download The server downloads the core", "archive server",
                                          "ok checked"])
        self.assertIn("https://dl.example/x;rm -rf /", self.world.read("/var/lib/nvtest/curl.calls"))
        staged = "/var/lib/norvale-installer/stage/" + PACKAGE
        self.assertEqual(mode_of(self.world.path("/var/lib/norvale-installer/stage")), 0o700)
        run = self.world.server("check", *options)
        self.assertIn("archive server", run.lines)
        self.assertEqual(len(self.world.read("/var/lib/nvtest/curl.calls").splitlines()), 1, "taken as staged")

        os.unlink(self.world.path(staged))
        self.world.switch("/var/lib/nvtest/curl-fails")
        run = self.world.server("check", *options)
        self.assertEqual((run.code, run.lines[-2:]), (0, ["archive upload curl 22", "ok checked"]))
        os.unlink(self.world.path("/var/lib/nvtest/curl-fails"))
        with open(source, "ab") as f:
            f.write(b"tampered")
        run = self.world.server("check", *options)
        self.assertEqual(run.lines[-2:], ["archive upload checksum", "ok checked"])
        self.assertEqual(os.listdir(self.world.path("/var/lib/norvale-installer/stage")), [])

    def test_a_stage_folder_that_is_not_roots_alone(self):
        os.makedirs(self.world.path("/var/lib/norvale-installer"), mode=0o755)
        run = self.world.server("check", "--url", "https://x", "--name", PACKAGE, "--sha256", "00")
        self.assertEqual((run.code, run.lines[-1]), (15, "fail stage /var/lib/norvale-installer"))
        run = self.install()
        self.assertEqual((run.code, run.lines[-1]), (20, "fail stage /var/lib/norvale-installer"))


class InstallTest(ServerTest):
    def test_an_install_from_the_upload_to_the_named_core(self):
        run = self.install(None, (CHOSEN, CHOSEN), "--core-name-b64", b64("Desk 'one'; $(x)"),
                           "--door-port", "5801", "--door-bind-b64", b64("0.0.0.0"),
                           "--door-advertised-b64", b64("10.0.0.2,host.example"))
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.lines, [
            "root ok", "step get Checking the core's package", "step unpack Unpacking",
            "step install Installing the service", "step start Starting the core", "status choose",
            "protection password", "step activation The activation password", "ask choose",
            "activation done The core is activated.", "status activated", "protection password",
            "name done The core is now called Desk 'one'; $(x).", "door done The data door is set.",
            "fact workstation ws-4711_ab", "ok installed"])
        self.assertIn("  The core service was installed (umask 0022).", run.out)
        self.assertEqual(self.world.read("/var/lib/norvale/door"), "--port\n5801\n--bind\n0.0.0.0\n"
                         "--advertised\n10.0.0.2,host.example\n")
        keep = "/var/lib/norvale-installer"
        self.assertEqual(sorted(os.listdir(self.world.path(keep))), ["install-daemon.sh", "nv-core.service",
                                                                     "version"])
        self.assertEqual(mode_of(self.world.path(keep + "/install-daemon.sh")), 0o700)
        self.assertEqual(mode_of(self.world.path(keep + "/nv-core.service")), 0o600)
        self.assertEqual(self.world.read(keep + "/version"), "7.1.0\n")
        self.assertFalse(self.world.exists(Account.home + "/.norvale-upload"))
        self.assertEqual(os.listdir(self.world.path("/var/tmp")), ["received"])
        self.assertNotIn(CHOSEN, run.out + run.err)

    def test_an_upload_replaces_a_staged_package(self):
        self.world.write("/var/lib/norvale-installer/stage/" + PACKAGE, "an older download", 0o600)
        os.chmod(self.world.path("/var/lib/norvale-installer"), 0o700)
        os.chmod(self.world.path("/var/lib/norvale-installer/stage"), 0o700)
        run = self.install(None, ())
        self.assertEqual((run.code, run.lines[-1]), (0, "ok installed"), run)
        self.assertFalse(self.world.exists("/var/lib/norvale-installer/stage"))

    def test_the_package_must_be_there_and_match(self):
        run = self.install(upload=False)
        self.assertEqual((run.code, run.lines[-1]), (20, "fail archive-missing"))
        data = core_package()
        self.world.upload(data + b"x")
        run = self.world.server("install", "--name", PACKAGE, "--sha256", sha256_hex(data), home=Account.home)
        self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-sum"))
        self.assertFalse(self.world.exists("/var/lib/norvale-installer/stage/" + PACKAGE))
        broken = core_package(members=["install-daemon.sh", "nv-core.service"])
        run = self.install(broken)
        self.assertEqual((run.code, run.lines[-1]), (22, "fail unpack"))
        self.assertEqual(os.listdir(self.world.path("/var/tmp")), ["received"])

    def test_a_failed_install_script_brings_back_the_core_that_ran(self):
        self.installed()
        self.world.switch("/var/lib/nvtest/install-fails")
        run = self.install()
        self.assertEqual((run.code, run.lines[-1]), (23, "fail install the service account could not be made"))
        self.assertIn("  the core that ran before runs again", run.out)

    def test_a_full_disk_while_keeping_the_installers_files_fails_the_install(self):
        keep = self.world.path("/var/lib/norvale-installer")
        os.mkdir(keep, 0o700)
        data = core_package(padding=64 * 1024)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0700" % (len(data) // 1024 + 16), "nv-keep",
                        keep], check=True)
        self.addCleanup(subprocess.run, ["umount", keep])
        run = self.install(data)
        self.assertEqual(run.code, 23, run)
        self.assertEqual(run.lines[-1], "fail install The installer's own files could not be kept in "
                                        "/var/lib/norvale-installer (is the disk full?).")
        self.assertNotIn("ok installed", run.lines)

    def test_an_activation_that_cannot_reach_the_core_still_ends_installed(self):
        self.world.write("/var/lib/norvale/unreachable", "")
        run = self.install(None, (CHOSEN, CHOSEN))
        self.assertEqual(run.code, 0, run)
        self.assertIn("activation unreachable the core cannot be reached", run.lines)
        self.assertEqual(run.lines[-2:], ["fact workstation ws-4711_ab", "ok installed"])

    def test_ended_answers_leave_the_core_locked_and_the_install_done(self):
        run = self.install(None, (), "--core-name-b64", b64("x"), "--door-port", "5801")
        self.assertEqual(run.code, 0, run)
        self.assertIn("activation cancelled", run.lines)
        self.assertEqual(run.lines[-5:], ["activation cancelled", "status choose", "protection password",
                                          "fact workstation ws-4711_ab", "ok installed"])

    def test_a_chip_that_keeps_its_keys_asks_nothing(self):
        self.world.write("/var/lib/norvale/mode", "locked\n")
        self.world.write("/var/lib/norvale/chip", "")
        run = self.install(None, ())
        self.assertIn("status refused the chip does not open the keys", run.lines)
        self.assertIn("activation chip the chip does not open the keys", run.lines)
        self.assertNotIn("ask activate", run.lines)

    def test_a_service_that_does_not_start(self):
        self.world.switch("/var/lib/nvtest/start-fails")
        run = self.install()
        self.assertEqual((run.code, run.lines[-1]), (24, "fail start"))
        self.assertIn("  core log line 8", run.out)
        self.assertIn("-u nv-core.service --no-pager -o cat -n 8", self.world.read("/var/lib/nvtest/journalctl.calls"))

    def test_the_users_side_gets_no_descriptor_of_roots(self):
        # Whatever descriptors the script holds (here also one it got from whatever started it), each
        # command it starts as the login user gets its standard input, output and error only, and
        # none of them a file of root's.
        logger = ("#!/usr/bin/python3\nimport json, os, sys\nfds = {}\nfor name in os.listdir('/proc/self/fd'):\n"
                  "    fd = int(name)\n    try:\n        if os.get_inheritable(fd):\n"
                  "            fds[fd] = os.readlink('/proc/self/fd/%d' % fd)\n    except OSError:\n        pass\n"
                  "with open('/var/lib/nvtest/runuser.calls', 'a') as f:\n"
                  "    f.write(json.dumps([sys.argv[1:], fds]) + '\\n')\n"
                  "os.execv('/usr/sbin/runuser', ['runuser'] + sys.argv[1:])\n")
        self.world.write("/usr/local/bin/runuser", logger, 0o755)
        self.world.write("/var/lib/secret", "root's only\n", 0o600)
        run = self.install(None, (CHOSEN, CHOSEN), "--sudo-rule", Account.name, inherited="/var/lib/secret")
        self.assertEqual(run.lines[-2:], ["ok installed", "rule set"], run)
        self.world.upload(b"left behind")
        run = self.world.server("uninstall", home=Account.home, inherited="/var/lib/secret")
        self.assertEqual(run.lines[-1], "ok removed kept", run)
        calls = [json.loads(line) for line in self.world.read("/var/lib/nvtest/runuser.calls").splitlines()]
        # The answers' check and their reader, the upload's reader, its removal, the folder's, the
        # rule's probe, the uninstall's removal of the upload folder.
        self.assertEqual({(args[1], args[3]) for args, fds in calls},
                         {(Account.name, program) for program in ["bash", "cat", "rm", "rmdir", "sudo"]}, calls)
        for args, fds in calls:
            with self.subTest(args=args):
                self.assertEqual(sorted(fds), ["0", "1", "2"], fds)
                for path in fds.values():
                    self.assertFalse(path.startswith(("/var/lib/norvale-installer", "/var/lib/secret")), fds)


class VerbsTest(ServerTest):
    def test_verbs_on_a_server_without_the_core(self):
        for verb, code, line in [("activate", 40, "fail notinstalled"), ("register", 40, "fail notinstalled"),
                                 ("door", 40, "fail notinstalled"), ("status", 0, "ok status")]:
            with self.subTest(verb=verb):
                run = self.world.server(verb, "--nonce", "n", "--door-port", "1")
                self.assertEqual((run.code, run.lines[-1]), (code, line))
        self.assertEqual(self.world.server("status").lines, ["root ok", "status notinstalled", "ok status"])

    def test_status(self):
        self.installed()
        run = self.world.server("status")
        self.assertEqual(run.lines, ["root ok", "fact version 7.1.0", "status activated", "protection password",
                                     "fact workstation ws-4711_ab", "ok status"])
        for odd in ["ws 1", "w" * 101, ""]:
            self.world.write("/var/lib/norvale/workstation.id", "  " + odd + "\n")
            self.assertNotIn("fact workstation", " ".join(self.world.server("status").lines), odd)
        self.world.write("/var/lib/norvale/workstation.id", "w" * 100 + "\n")
        self.assertIn("fact workstation " + "w" * 100, self.world.server("status").lines)
        os.unlink(self.world.path("/var/lib/nvtest/active"))
        self.assertIn("status stopped", self.world.server("status").lines)

    def test_activate_starts_a_stopped_core_and_asks_again_after_a_refusal(self):
        self.installed()
        self.world.write("/var/lib/norvale/mode", "locked\n")
        os.unlink(self.world.path("/var/lib/nvtest/active"))
        run = self.world.server("activate", answers=["wrong", CHOSEN])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.lines, [
            "root ok", "step start Starting the core", "status activate", "protection password",
            "step activation The activation password", "ask activate",
            "activation refused That is not the activation password.", "ask activate",
            "activation done The core is activated.", "status activated", "protection password",
            "fact workstation ws-4711_ab", "ok activated"])

    def test_activate_says_why_when_the_core_cannot_be_reached(self):
        self.installed()
        self.world.write("/var/lib/norvale/mode", "locked\n")
        self.world.switch("/var/lib/norvale/unreachable")
        run = self.world.server("activate", answers=[CHOSEN])
        self.assertEqual(run.code, 31)
        self.assertEqual(run.lines[-2:], ["activation unreachable the core cannot be reached",
                                          "fail core the core cannot be reached"])

    def test_register(self):
        self.installed()
        for nonce, code, line in [("-x", 2, "fail args nonce"), ("a b", 2, "fail args nonce"),
                                  ("", 2, "fail args nonce"), ("Ab9._~+/=-", 0, "ok statement")]:
            with self.subTest(nonce=nonce):
                run = self.world.server("register", "--nonce", nonce)
                self.assertEqual((run.code, run.lines[-1]), (code, line))
        statement = [line for line in run.lines if line.startswith("statement ")]
        self.assertEqual(len(statement), 1, run)
        self.assertEqual(json.loads(base64.b64decode(statement[0][len("statement "):]))["nonce"], "Ab9._~+/=-")
        self.assertEqual(self.world.read("/var/lib/norvale/nonce"), "Ab9._~+/=-\n")
        run = self.world.server("register", "--nonce", "-x", "--nonce", "later")
        self.assertEqual(run.lines[-1], "ok statement", "an option given twice takes the last value")
        self.world.switch("/var/lib/norvale/bad-statement")
        run = self.world.server("register", "--nonce", "n")
        self.assertEqual((run.code, run.lines[-1]), (61, "fail register The core's statement could not be read."))
        os.unlink(self.world.path("/var/lib/nvtest/active"))
        run = self.world.server("register", "--nonce", "n")
        self.assertEqual((run.code, run.lines[-1]), (60, "fail register The core is not running."))

    def test_door(self):
        self.installed()
        run = self.world.server("door", "--door-port", "5802")
        self.assertEqual(run.lines[-3:], ["door done The data door is set.", "fact workstation ws-4711_ab",
                                          "ok door"])
        self.assertEqual(self.world.server("door").lines[-1], "fail args door")
        self.assertIn("door refused The port could not be read.", self.world.server("door", "--door-port", "58a").lines)
        self.assertIn("door refused The address could not be read.",
                      self.world.server("door", "--door-port", "1", "--door-bind-b64", "%%").lines)
        self.world.switch("/var/lib/norvale/old")
        self.assertIn("door older", self.world.server("door", "--door-port", "1").lines)
        self.world.write("/var/lib/norvale/mode", "locked\n")
        run = self.world.server("door", "--door-port", "1")
        self.assertEqual((run.code, run.lines[-1]),
                         (70, "fail door The core is locked: activate it first (Activate...)."))
        os.unlink(self.world.path("/var/lib/nvtest/active"))
        run = self.world.server("door", "--door-port", "1")
        self.assertEqual((run.code, run.lines[-1]),
                         (70, "fail door The core is not running: activate it first (Activate...)."))

    def test_values_the_cores_tool_would_take_for_more_are_refused(self):
        # The tool takes the data door's addresses as arguments and the name on its input: a value
        # that begins with "-" would be an option, a line break or another control character a
        # second line or a forged one.
        self.installed()
        self.assertEqual(self.world.server("door", "--door-port", "5802").lines[-1], "ok door")
        door = self.world.read("/var/lib/norvale/door")
        cases = [b"-0.0.0.0", b"0.0.0.0\n--port", b"0.0.0.0\n", b"a\x01b", b"a\x00b", b"a\tb", b"a\x7f",
                 "a\u0085b".encode()]
        for value in cases:
            for option, what in [("--door-bind-b64", "address"), ("--door-advertised-b64", "announced address")]:
                with self.subTest(value=value, option=option):
                    run = self.world.server("door", "--door-port", "1", option, base64.b64encode(value).decode())
                    self.assertIn('door refused The %s begins with "-" or holds a line break or a control character.'
                                  % what, run.lines)
                    self.assertEqual(self.world.read("/var/lib/norvale/door"), door, "the tool was not called")
        for value in [b"-x", b"Desk\nrename", b"Desk\x1b[2J"]:
            with self.subTest(name=value):
                run = self.install(None, (), "--core-name-b64", base64.b64encode(value).decode())
                self.assertIn('name refused The name begins with "-" or holds a line break or a control character.',
                              run.lines, run)
                self.assertEqual(run.lines[-1], "ok installed")
                self.assertFalse(self.world.exists("/var/lib/norvale/name"))
        run = self.world.server("door", "--door-port", "1", "--door-bind-b64", b64("0.0.0.0"),
                                "--door-advertised-b64", b64("host-1.example,10.0.0.2"))
        self.assertEqual(run.lines[-3:], ["door done The data door is set.", "fact workstation ws-4711_ab", "ok door"])

    def test_uninstall(self):
        self.world.write("/var/lib/norvale-installer/leftover", "x")
        run = self.world.server("uninstall")
        self.assertEqual(run.lines, ["root ok", "step uninstall Removing the core", "rule absent",
                                     "ok removed nothing was installed"])
        self.assertFalse(self.world.exists("/var/lib/norvale-installer"))

        self.world.write("/etc/systemd/system/nv-core.service", "[Unit]\n")
        run = self.world.server("uninstall")
        self.assertEqual((run.code, run.lines[-1]), (50, "fail notours"))
        self.assertTrue(self.world.exists("/etc/systemd/system/nv-core.service"))
        os.unlink(self.world.path("/etc/systemd/system/nv-core.service"))

        self.installed()
        self.world.switch("/var/lib/nvtest/uninstall-fails")
        run = self.world.server("uninstall", home=Account.home)
        self.assertEqual((run.code, run.lines[-1]), (51, "fail uninstall the core would not stop"))
        os.unlink(self.world.path("/var/lib/nvtest/uninstall-fails"))
        self.world.upload(b"x")
        run = self.world.server("uninstall", "--purge", home=Account.home)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.lines[1:3], ["step uninstall Removing the core", "fact workstation ws-4711_ab"])
        self.assertEqual(run.lines[-2:], ["rule absent", "ok removed purged"])
        for place in ["/var/lib/norvale-installer", "/var/lib/norvale", "/usr/local/bin/nv-core",
                      Account.home + "/.norvale-upload"]:
            self.assertFalse(self.world.exists(place), place)
        # Runs that began before the uninstall and runs that begin after it share one lock.
        self.assertTrue(self.world.exists(LOCK))


class LockTest(ServerTest):
    """Every verb that reads or changes the core, its files or the sudo rule waits for the lock."""

    def test_verbs_wait_for_the_lock_another_run_holds(self):
        self.installed()
        os.unlink(self.world.path("/var/lib/nvtest/active"))
        self.world.lock_wait = 1
        holder = os.open(self.world.path(LOCK), os.O_WRONLY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        calls = self.world.read("/var/lib/nvtest/systemctl.calls")
        self.world.upload(core_package())
        for verb in ["install", "activate", "status", "uninstall", "register", "door"]:
            with self.subTest(verb=verb):
                run = self.world.server(verb, "--name", PACKAGE, "--sha256", "0" * 64, "--nonce", "n",
                                        "--door-port", "1", home=Account.home, answers=[CHOSEN])
                self.assertEqual((run.code, run.lines[-1]), (20, "fail busy"), run)
        self.assertEqual(self.world.read("/var/lib/nvtest/systemctl.calls"), calls, "the core was left alone")
        self.assertTrue(self.world.exists("/etc/systemd/system/nv-core.service"))
        self.assertTrue(self.world.exists(Account.home + "/.norvale-upload/" + PACKAGE), "the upload is kept")
        self.assertEqual(os.listdir(self.world.path("/var/tmp")), ["received"])
        run = self.world.server("check", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-2:], ["ok checked", "rule failed another run of the installer is working on "
                                                        "this server: nothing was set"], run)
        self.assertFalse(self.world.exists("/etc/sudoers.d/norvale"))
        fcntl.flock(holder, fcntl.LOCK_UN)
        self.assertEqual(self.world.server("status").lines[-1], "ok status")

    def test_no_lock_is_held_while_the_activation_password_is_awaited(self):
        # A person types it on the login user's side, for as long as they like.
        self.installed()
        self.world.write("/var/lib/norvale/mode", "locked\n")
        self.world.write("/var/tmp/received/server.sh", server_script(), 0o600)
        folder = os.path.join(self.world.tmp, "work")
        os.makedirs(folder, 0o700, exist_ok=True)
        os.chown(folder, Account.uid, -1)
        os.chmod(self.world.tmp, 0o711)
        fifo = os.path.join(folder, "answers-held")
        os.mkfifo(fifo, 0o600)
        os.chown(fifo, Account.uid, -1)
        run = self.world.start(["bash", "/var/tmp/received/server.sh", "activate", "--answers", fifo])
        self.addCleanup(run.kill)
        lines = []
        while not lines or lines[-1] != "@nvi ask activate":
            line = run.stdout.readline().decode()
            self.assertTrue(line, "the run ended before it asked: " + "".join(lines))
            lines.append(line.rstrip("\n"))
        holder = os.open(self.world.path(LOCK), os.O_WRONLY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(holder, fcntl.LOCK_UN)
        with open(fifo, "w") as f:
            f.write(CHOSEN + "\n")
        out, err = run.communicate(timeout=120)
        self.assertEqual(protocol(out.decode())[-1], "ok activated", out)

    def test_the_lock_file_is_roots_alone(self):
        # Made 0600 where it is missing; anything else in its place stops every run that needs it.
        self.assertEqual(self.world.server("status").lines[-1], "ok status")
        self.assertEqual((os.stat(self.world.path(LOCK)).st_uid, mode_of(self.world.path(LOCK))), (0, 0o600))
        os.unlink(self.world.path(LOCK))
        for name, plant in [("link", lambda path: os.symlink("/var/lib/nvtest/elsewhere", path)),
                            ("folder", os.mkdir),
                            ("the user's", lambda path: self.world.write(LOCK, "", 0o600, owner=Account.uid))]:
            with self.subTest(name=name):
                plant(self.world.path(LOCK))
                run = self.world.server("status")
                self.assertEqual((run.code, run.lines[-1]), (20, "fail stage " + LOCK), run)
                self.assertFalse(self.world.exists("/var/lib/nvtest/elsewhere"))
                subprocess.run(["rm", "-rf", self.world.path(LOCK)], check=True)


class SudoRuleTest(ServerTest):
    def test_the_rule_names_the_user_by_number_and_sudo_lists_it(self):
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.lines[-1], "rule set")
        rule = "/etc/sudoers.d/norvale"
        self.assertEqual(self.world.read(rule), "#%d ALL=(root) NOPASSWD: %s\n" % (Account.uid, RULE_SCRIPT))
        self.assertEqual(mode_of(self.world.path(rule)), 0o440)
        for place in ["/opt/norvale", "/opt/norvale/installer", RULE_SCRIPT]:
            self.assertEqual(mode_of(self.world.path(place)), 0o755, place)
        self.assertEqual(self.world.read(RULE_SCRIPT), server_script())
        self.assertEqual(sorted(os.listdir(self.world.path("/etc/sudoers.d"))), ["norvale"])
        listed = self.world.run(["sudo", "-n", "-l"], as_user=True)
        self.assertIn(b"NOPASSWD: " + RULE_SCRIPT.encode(), listed.stdout)

        run = self.world.server("uninstall")
        self.assertEqual(run.lines[-2:], ["rule removed", "ok removed nothing was installed"])
        self.assertFalse(self.world.exists("/opt/norvale"))
        self.assertFalse(self.world.exists(rule))

    def test_a_rule_that_a_later_rule_overrides_is_taken_away(self):
        # sudo takes the last matching rule: a file read after the installer's asks for the password
        # for every command, the kept copy too, although sudo still lists the copy as NOPASSWD.
        self.world.write("/etc/sudoers.d/users", "%s ALL=(root) ALL\n" % Account.name, 0o440)
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule failed sudo still asks %s for the password (a later rule in "
                         "/etc/sudoers.d wins): it was taken away" % Account.name)
        self.assertEqual(sorted(os.listdir(self.world.path("/etc/sudoers.d"))), ["users"])
        self.assertFalse(self.world.exists("/opt/norvale"))

    def test_rules_it_does_not_set(self):
        for name, line in [("root", "rule failed root needs no sudo rule"),
                           ("a" * 33, "rule failed the user name is not one a sudo rule takes"),
                           ("ALL", "rule failed the user ALL is not known on the server"),
                           ("-x", "rule failed the user name is not one a sudo rule takes")]:
            with self.subTest(name=name):
                run = self.world.server("status", "--sudo-rule", name)
                self.assertEqual((run.code, run.lines[-1]), (0, line))
        self.assertFalse(self.world.exists("/opt/norvale"))

    def test_a_rule_visudo_refuses_leaves_nothing(self):
        self.world.write("/usr/local/bin/visudo", "#!/bin/sh\nexit 1\n", 0o755)
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule failed visudo did not accept the rule: nothing was set")
        self.assertEqual(os.listdir(self.world.path("/etc/sudoers.d")), [])
        self.assertEqual(os.listdir(self.world.path("/opt")), [])

    def test_a_rule_sudo_does_not_list_is_taken_away(self):
        self.world.write("/usr/local/bin/sudo", "#!/bin/sh\nexit 1\n", 0o755)
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule failed sudo does not list the rule for %s: it was taken away"
                         % Account.name)
        self.assertEqual(os.listdir(self.world.path("/etc/sudoers.d")), [])
        self.assertEqual(os.listdir(self.world.path("/opt")), [], "the folders this run made are gone")

    def test_planted_places_are_left_as_they_are(self):
        os.symlink("/etc/passwd", self.world.path("/etc/sudoers.d/norvale"))
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule failed /etc/sudoers.d/norvale is a link or not a file: left as it is")
        run = self.world.server("uninstall")
        self.assertIn("rule failed /etc/sudoers.d/norvale is a link or not a file: left as it is", run.lines)
        self.assertTrue(os.path.islink(self.world.path("/etc/sudoers.d/norvale")))
        os.unlink(self.world.path("/etc/sudoers.d/norvale"))
        self.world.write("/opt/norvale", "a file")
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule failed /opt/norvale is a link or not a folder: left as it is")

    def test_folders_others_may_write_to_take_no_rule(self):
        # A folder on the way to the kept copy that a group or everyone may write to lets them swap
        # the copy for their own script, which the rule would then run as root.
        staff = grp.getgrnam("staff").gr_gid
        for place in ["/opt", "/opt/norvale", "/opt/norvale/installer"]:
            for mode in [0o775, 0o757]:
                with self.subTest(place=place, mode=oct(mode)):
                    self.world = World(self)
                    os.makedirs(self.world.path(place), exist_ok=True)
                    os.chown(self.world.path(place), 0, staff)
                    os.chmod(self.world.path(place), mode)
                    run = self.world.server("status", "--sudo-rule", Account.name)
                    self.assertEqual((run.code, run.lines[-1]), (0, "rule failed %s is not a folder of root's only"
                                                                 % place))
                    self.assertEqual(os.listdir(self.world.path("/etc/sudoers.d")), [])
                    self.assertEqual(mode_of(self.world.path(place)), mode, "left as it was")
                    self.assertFalse(self.world.exists(RULE_SCRIPT))


# The rounds of the swap race below: the kept copy that checked by path and then copied and
# removed by path lost the race within ten.
SWAP_ROUNDS = 100

# The login user's swapper: the upload folder and a link to a folder of root's trade places
# (renameat2 with RENAME_EXCHANGE) as fast as they can; the user's own file is put back when root
# took it. Arguments: none; it runs until killed.
SWAPPER = r"""
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
home = "{home}"
upload, other = home + "/.norvale-upload", home + "/.nvi-swap"
os.makedirs(upload, exist_ok=True)
os.chmod(upload, 0o700)
os.symlink("{target}", other)
real_is_upload = True
while True:
    real = upload if real_is_upload else other
    if not os.path.lexists(real + "/{name}"):
        with open(real + "/{name}", "w") as f:
            f.write("the user's package\n")
    if libc.renameat2(-100, upload.encode(), -100, other.encode(), 2) == 0:
        real_is_upload = not real_is_upload
"""

# The login user's caller: starts the swapper, then runs the kept copy through sudo, as its rule
# allows, up to the given rounds or until the file of root's is gone.
CALLER = r"""
python3 -c "$1" & swapper=$!
for i in $(seq 1 {rounds}); do
    sudo -n {script} install --name {name} --sha256 0 --version 1 >/dev/null 2>&1 </dev/null
    [ -e {victim} ] || {{ echo "root deleted it in round $i"; break; }}
done
kill "$swapper"
wait "$swapper" 2>/dev/null
exit 0
"""


# The login user's keeper: runs the given command (the kept copy through sudo) and takes a copy
# (pidfd_getfd) of every descriptor of every process of the user's that root's run starts. A lease on
# the upload holds the user's side of the run in its open of the file until its descriptors are
# taken. It keeps the copies of files (a kept pipe would only stall root's reader) and, once root
# goes on to the signature (the package was hashed before), writes its own package through each of
# another's file. It prints what it took and the run's output as JSON. Arguments:
# the upload, the other package, the command.
KEEPER = r"""
import errno, fcntl, json, os, signal, stat, subprocess, sys
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
PIDFD_OPEN, PIDFD_GETFD = 434, 438
upload, other, command = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(other, "rb") as f:
    other = f.read()
me = os.getuid()
signal.signal(signal.SIGIO, signal.SIG_IGN)
lease = os.open(upload, os.O_RDONLY)
fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_WRLCK)
out = open(os.path.expanduser("~/keeper.out"), "w+b")
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)


def read(path, binary=False):
    try:
        with open(path, "rb" if binary else "r") as f:
            return f.read()
    except OSError:
        return b"" if binary else ""


def below(pid):
    # Root's processes too list their children for everyone.
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            children = [int(c) for c in read("/proc/%d/task/%s/children" % (parent, task)).split()]
            found += children
            todo += children
    return found


def program(pid):
    return os.path.basename(read("/proc/%d/cmdline" % pid, True).split(b"\0")[0]).decode(errors="replace")


def uid(pid):
    for line in read("/proc/%d/status" % pid).splitlines():
        if line.startswith("Uid:"):
            return int(line.split()[1])
    return -1


kept, took, hashed = {}, [], False
while child.poll() is None:
    for pid in below(child.pid):
        name = program(pid)
        # What root runs first after the hash: the signature's folder, its check, the unpacking.
        hashed = hashed or name in ("mktemp", "openssl", "tar")
        # runuser itself, between its change of user and the start of the user's command, is not yet
        # the user's side.
        if uid(pid) != me or name in ("", "runuser"):
            continue
        pidfd = libc.syscall(PIDFD_OPEN, pid, 0)
        if pidfd < 0:
            continue
        try:
            numbers = [int(n) for n in os.listdir("/proc/%d/fd" % pid)]
        except OSError:
            numbers = []
        for number in numbers:
            if (pid, number) in kept:
                continue
            fd = libc.syscall(PIDFD_GETFD, pidfd, number, 0)
            if fd < 0 and ctypes.get_errno() == errno.ENOSYS:
                sys.exit("this kernel has no pidfd_getfd")
            if fd < 0:
                continue
            st = os.fstat(fd)
            kind = "file" if stat.S_ISREG(st.st_mode) else "pipe" if stat.S_ISFIFO(st.st_mode) else "other"
            flags = int(read("/proc/self/fdinfo/%d" % fd).split("flags:")[1].split()[0], 8)
            took.append({"pid": pid, "fd": number, "kind": kind, "uid": st.st_uid, "mode": stat.S_IMODE(st.st_mode),
                         "writes": flags & os.O_ACCMODE != os.O_RDONLY, "path": os.readlink("/proc/self/fd/%d" % fd)})
            kept[(pid, number)] = fd if kind == "file" and st.st_uid != me else None
            if kept[(pid, number)] is None:
                os.close(fd)
        os.close(pidfd)
        if lease is not None:
            fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            os.close(lease)
            lease = None
    if hashed:
        for fd in kept.values():
            try:
                if fd is not None:
                    os.pwrite(fd, other, 0)
                    os.ftruncate(fd, len(other))
            except OSError:
                pass
out.seek(0)
print(json.dumps({"code": child.returncode, "out": out.read().decode(errors="replace"), "took": took,
                  "hashed": hashed}))
"""


class RuleCopyBase(ServerTest):
    """The copy the rule runs, started by the login user through sudo with arguments of its choice."""

    def setUp(self):
        super().setUp()
        self.key = ReleaseKey(self.world.tmp)
        self.world.keys = [self.key.public_b64]
        self.world.download_host = MAKERS_HOST
        # A run waits that long for the lock another run holds (the kept copy is this script).
        self.world.lock_wait = 1
        run = self.world.server("status", "--sudo-rule", Account.name)
        self.assertEqual(run.lines[-1], "rule set", run)

    def as_user(self, *args):
        from scripts_world import Run

        return Run(self.world.run(["sudo", "-n", RULE_SCRIPT] + list(args), as_user=True))

    def answers_fifo(self):
        """Makes the login user's fifo for the answers, ~/work/answers, the user's; returns its path here
        and the path a run names it by."""
        folder = self.world.path(Account.home + "/work")
        os.mkdir(folder, 0o700)
        os.chown(folder, Account.uid, -1)
        os.mkfifo(folder + "/answers", 0o600)
        os.chown(folder + "/answers", Account.uid, -1)
        return folder + "/answers", Account.home + "/work/answers"

    def signed(self, data, code="brenvik.core", version="7.1.0", platform="linux-x64"):
        return ["--name", PACKAGE, "--sha256", sha256_hex(data), "--version", version, "--code", code,
                "--platform", platform, "--signature", self.key.sign(code, version, platform, sha256_hex(data))]


class RuleCopyTest(RuleCopyBase):
    """What the copy the rule runs takes, and what it refuses."""

    def test_a_signed_package_installs(self):
        data = core_package()
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data), "--user-home", "/nowhere")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.lines[-1], "ok installed")

    def test_a_package_without_the_makers_signature_is_thrown_away(self):
        data = core_package()
        for name, options in [
            ("unsigned", ["--name", PACKAGE, "--sha256", sha256_hex(data), "--version", "7"]),
            ("other version", self.signed(data)[:4] + ["--version", "6.0.0"] + self.signed(data)[6:]),
            ("windows release", self.signed(data, platform="win-x64")),
            ("another product", self.signed(data, code="brenvik.desk")),
            ("another platform", self.signed(data, platform="linux-arm64")),
            ("not this machine's platform", self.signed(data)),
        ]:
            with self.subTest(name=name):
                if name == "not this machine's platform":
                    self.world.write("/usr/local/bin/uname", "#!/bin/sh\necho aarch64\n", 0o755)
                self.world.upload(data)
                run = self.as_user("install", *options)
                self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-signature"), run)
                self.assertFalse(self.world.exists("/var/lib/norvale-installer/stage/" + PACKAGE))
        self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))

    def test_the_home_comes_from_the_account_and_uploads_must_be_the_users(self):
        data = core_package()
        elsewhere = self.world.write("/var/tmp/evil/.norvale-upload/" + PACKAGE, data)
        del elsewhere
        run = self.as_user("install", *self.signed(data), "--user-home", "/var/tmp/evil")
        self.assertEqual((run.code, run.lines[-1]), (20, "fail archive-missing"))

        upload = self.world.upload(data)
        os.unlink(upload)
        os.symlink("/etc/shadow", upload)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual((run.code, run.lines[-1]), (20, "fail stage " + Account.home + "/.norvale-upload/" + PACKAGE))
        os.unlink(upload)
        # Root's file of mode 0644 the user may read: only its owner refuses it.
        for mode in [0o600, 0o644]:
            with self.subTest(mode=oct(mode)):
                self.world.upload(data, owner=0, mode=mode)
                run = self.as_user("install", *self.signed(data))
                self.assertEqual((run.code, run.lines[-1]),
                                 (20, "fail stage " + Account.home + "/.norvale-upload/" + PACKAGE), run)
                self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))

    def test_a_link_to_the_copy_is_the_copy(self):
        # sudo lets the user run the kept copy through a link of the same name in a folder of theirs.
        data = core_package()
        self.world.upload(data)
        link = Account.home + "/bin/server.sh"
        os.makedirs(os.path.dirname(self.world.path(link)))
        os.symlink(RULE_SCRIPT, self.world.path(link))
        from scripts_world import Run

        run = Run(self.world.run(["sudo", "-n", link, "install", "--name", PACKAGE, "--sha256", sha256_hex(data),
                                  "--version", "7"], as_user=True))
        self.assertEqual(run.lines[-1], "fail archive-signature", run)

    def test_the_users_side_keeps_no_descriptor_of_roots(self):
        # A process of the login user's may copy any descriptor of the user's own processes, the side
        # of root's run that reads the upload among them. Writing its own package through such a copy
        # after root hashed and checked the signature must not reach what root unpacks and runs.
        data = core_package()
        self.world.upload(data)
        other = tar_gz({"Norvale.Brenvik.Core.Daemon": "#!/bin/bash\n", "nv-core.service": "[Unit]\n",
                        "install-daemon.sh": "#!/bin/bash\nid >/var/lib/not-the-makers\nexit 1\n"})
        self.world.write(Account.home + "/other.tar.gz", other, 0o600, owner=Account.uid)
        command = ["sudo", "-n", RULE_SCRIPT, "install"] + self.signed(data)
        result = self.world.run(["python3", "-c", KEEPER, Account.home + "/.norvale-upload/" + PACKAGE,
                                 Account.home + "/other.tar.gz"] + command, as_user=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        report = json.loads(result.stdout)
        self.assertFalse(self.world.exists("/var/lib/not-the-makers"), report)
        self.assertEqual(protocol(report["out"])[-1], "ok installed", report)
        self.assertEqual(self.world.read("/var/lib/norvale-installer/install-daemon.sh"), INSTALL_DAEMON)
        self.assertTrue(report["hashed"] and report["took"], "the keeper took nothing: " + repr(report))
        # A file of root's the user could not open: the user's side must hold none, not even to read
        # (a program's own libraries, open while it loads, are files anyone may read).
        self.assertEqual([took for took in report["took"] if took["kind"] == "file" and took["uid"] != Account.uid
                          and (took["writes"] or not took["mode"] & stat.S_IROTH)], [], report)

    def test_a_sparse_upload_costs_root_no_more_than_its_ceiling(self):
        # A sparse upload costs the user no blocks; root's copy of it would cost real ones. Root takes
        # at most its ceiling (lowered here to 1 MiB) and throws that away. What root writes is
        # watched on a disk far bigger than both the ceiling and the upload, where a copy without
        # the bound would not stop at a full disk.
        ceiling = 1 << 20
        self.world.package_ceiling = ceiling
        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")
        spare = self.world.path(WORK)
        os.mkdir(spare, 0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96m,mode=0700", "nv-spare", spare], check=True)
        self.addCleanup(subprocess.run, ["umount", spare])
        data = core_package()
        for way in ["copy", "password"]:
            with self.subTest(way=way):
                os.truncate(self.world.upload(b""), 64 << 20)
                watch = LargestFile(spare, "run.")
                if way == "copy":
                    run = self.as_user("install", *self.signed(data))
                else:
                    run = self.world.server("install", "--name", PACKAGE, "--sha256", sha256_hex(data), "--version",
                                            "7.1.0", home=Account.home)
                largest = watch.stop()
                self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-sum"), run)
                self.assertGreater(largest, 0, "the watch saw root's copy")
                self.assertLessEqual(largest, ceiling + 1)
                self.assertEqual(os.listdir(spare), [])
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual(run.lines[-1], "ok installed", run)

    def test_its_own_download_costs_root_no_more_than_the_ceiling(self):
        # The ceiling lowered to 1 MiB; the download would be 8 MiB, which root's disk could hold. The
        # server counts what root took of it.
        self.world.package_ceiling = 1 << 20
        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")
        self.world.write("/usr/local/bin/curl", ENDLESS_CURL, 0o755)
        run = self.as_user("check", "--url", "https://" + MAKERS_HOST + "/core.tar.gz", "--name", PACKAGE,
                           "--sha256", "0" * 64)
        self.assertEqual(run.lines[-2:], ["archive upload size", "ok checked"], run)
        self.assertLess(int(self.world.read("/var/lib/nvtest/curl.sent")), 2 << 20)
        self.assertEqual(os.listdir(self.world.path("/var/lib/norvale-installer/stage")), [])

    def test_the_stage_holds_the_current_package_only(self):
        # The copy's own download keeps the package under the name the run gives; each run removes
        # whatever else lies in the stage first, so no number of names fills root's disk.
        data = core_package()
        self.world.write("/var/tmp/source.tar.gz", data)
        self.world.write("/usr/local/bin/curl", COPYING_CURL, 0o755)
        stage = "/var/lib/norvale-installer/stage"
        url = "https://" + MAKERS_HOST + "/core.tar.gz"
        for name in ["a.tar.gz", "b.tar.gz", "c.tar.gz"]:
            run = self.as_user("check", "--url", url, "--name", name, "--sha256", sha256_hex(data))
            self.assertEqual(run.lines[-2:], ["archive server", "ok checked"], run)
            self.assertEqual(os.listdir(self.world.path(stage)), [name])
        self.world.write(stage + "/c.tar.gz.part", "a download cut short", 0o600)
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual(run.lines[-1], "ok installed", run)
        self.assertFalse(self.world.exists(stage))

    def test_one_run_at_a_time_has_a_package_in_the_stage(self):
        # Runs side by side would each keep a package of up to the ceiling in root's stage, and
        # remove each other's files. A run waits a little for the one before it (here a holder of
        # the stage's lock that never lets go), then stops having taken nothing.
        data = core_package()
        upload = self.world.upload(data)
        keep = self.world.path("/var/lib/norvale-installer")
        os.mkdir(keep, 0o700)
        holder = os.open(self.world.path(LOCK), os.O_WRONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual((run.code, run.lines[-1]), (20, "fail busy"), run)
        self.assertEqual(os.listdir(keep), [])
        self.assertEqual(os.listdir(self.world.path("/var/tmp")), ["received"], "what it took is gone")
        self.assertTrue(os.path.exists(upload))
        fcntl.flock(holder, fcntl.LOCK_UN)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual(run.lines[-1], "ok installed", run)

    def test_it_installs_no_release_older_than_the_server_had(self):
        # Each signed, but an older release may carry faults its successor mended. The floor is the
        # highest version the copy installed and the version installed now; a session with the
        # password (the administrator) may still go back.
        data = core_package()
        steps = [("copy", "7.10.0", "ok installed"), ("copy", "7.9.0", "fail archive-older 7.10.0"),
                 ("copy", "7.10.0-rc.1", "fail archive-older 7.10.0"), ("copy", "7.10.0", "ok installed"),
                 ("password", "7.1.0", "ok installed"), ("copy", "7.5.0", "fail archive-older 7.10.0"),
                 ("copy", "7.10.1-beta.2", "ok installed"), ("copy", "7.10.1-beta.10", "ok installed"),
                 ("copy", "7.10.1-beta.9", "fail archive-older 7.10.1-beta.10")]
        for way, version, last in steps:
            with self.subTest(way=way, version=version):
                self.world.upload(data)
                if way == "copy":
                    run = self.as_user("install", *self.signed(data, version=version))
                else:
                    run = self.world.server("install", "--name", PACKAGE, "--sha256", sha256_hex(data), "--version",
                                            version, home=Account.home, answers=[])
                self.assertEqual(run.lines[-1], last, run)
                self.assertEqual(run.code, 0 if last.startswith("ok") else 21, run)
                if not last.startswith("ok"):
                    self.assertFalse(self.world.exists("/var/lib/norvale-installer/stage/" + PACKAGE))
        self.assertEqual(self.world.read("/var/lib/norvale-installer/version"), "7.10.1-beta.10\n")

    def test_it_downloads_from_the_makers_host_only(self):
        curl = '#!/bin/sh\necho "$*" >>/var/lib/nvtest/curl.calls\nexit 22\n'
        self.world.write("/usr/local/bin/curl", curl, 0o755)
        for url, why in [("https://" + MAKERS_HOST + "/core/nv-core-7.tar.gz", "curl 22"),
                         ("https://" + MAKERS_HOST + ":8443/core.tar.gz?x=1&y=2", "curl 22"),
                         ("https://elsewhere.example/core.tar.gz", "host"),
                         ("https://" + MAKERS_HOST + ".elsewhere.example/core.tar.gz", "host"),
                         ("https://" + MAKERS_HOST + "@elsewhere.example/core.tar.gz", "host"),
                         ("https://" + MAKERS_HOST + "/x\\@elsewhere.example/", "host"),
                         ("http://" + MAKERS_HOST + "/core.tar.gz", "host"),
                         ("file:///etc/shadow", "host")]:
            with self.subTest(url=url):
                calls = self.world.path("/var/lib/nvtest/curl.calls")
                if os.path.exists(calls):
                    os.unlink(calls)
                run = self.as_user("check", "--url", url, "--name", PACKAGE, "--sha256", "0" * 64)
                self.assertEqual((run.code, run.lines[-2:]), (0, ["archive upload " + why, "ok checked"]), run)
                self.assertEqual(os.path.exists(calls), why != "host")

    def test_the_answers_are_read_with_the_login_users_rights(self):
        # A fifo of root's only, named by the user who runs the kept copy, is not opened: its lines
        # would become the core's activation password. A fifo of the user's own carries them.
        from scripts_world import FifoWriter

        self.install(None, ())
        secret = "a line of root's own fifo"
        for owner, code, last in [(0, 2, "fail args answers"), (Account.uid, 0, "ok activated")]:
            with self.subTest(owner=owner):
                fifo = self.world.path(Account.home + "/answers" if owner else "/var/lib/answers")
                os.mkfifo(fifo, 0o600)
                os.chown(fifo, owner, -1)
                writer = FifoWriter(fifo, [secret, secret])
                run = self.as_user("activate", "--answers", Account.home + "/answers" if owner else "/var/lib/answers")
                writer.stop()
                self.assertEqual((run.code, run.lines[-1]), (code, last), run)
                self.assertEqual("activation done The core is activated." in run.lines, bool(owner), run)

    def test_it_sets_no_rule_of_its_own(self):
        run = self.as_user("status", "--sudo-rule", "root")
        self.assertEqual((run.code, run.lines[-1]), (2, "fail args sudo-rule"))

    def test_any_other_copy_sudo_runs_for_the_user_trusts_no_argument(self):
        # A copy of the script that sudo runs for the login user from anywhere but the folder a
        # session with the password makes for itself (here one an administrator let the user run)
        # is taken for the rule's copy: it checks the maker's signature and sets no rule.
        other = "/var/tmp/elsewhere/server.sh"
        self.world.write(other, server_script(self.world.keys, MAKERS_HOST), 0o755)
        os.chmod(self.world.path("/var/tmp/elsewhere"), 0o755)
        self.world.sudo_rule("USER ALL=(root) NOPASSWD: " + other)
        self.world.upload(UNSIGNED)
        run = Run(self.world.run(["sudo", "-n", other, "install", "--name", PACKAGE, "--sha256", sha256_hex(UNSIGNED),
                                  "--version", "1", "--user-home", Account.home], as_user=True))
        self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-signature"), run)
        self.assertFalse(self.world.exists(NOT_THE_MAKERS))
        run = Run(self.world.run(["sudo", "-n", other, "status", "--sudo-rule", Account.name], as_user=True))
        self.assertEqual((run.code, run.lines[-1]), (2, "fail args sudo-rule"), run)

    def test_the_copy_a_session_with_the_password_makes_is_not_the_rules(self):
        # The bootstrap's way with the sudo password: root's own copy of the script, in a folder of
        # root's only, may set the rule and installs what the administrator asks.
        from scripts_world import BOOTSTRAP, END_MARK

        # Read before the installer's own rule, as /etc/sudoers is on a server.
        self.world.write("/etc/sudoers.d/10-admin", Account.name + " ALL=(ALL:ALL) ALL\n", 0o440)
        os.unlink(self.world.path("/etc/sudoers.d/norvale"))
        with open(BOOTSTRAP) as f:
            stdin = f.read() + server_script(self.world.keys, MAKERS_HOST) + END_MARK + "\n" + Account.password + "\n"
        data = core_package()
        self.world.upload(data)
        result = self.world.run(["bash", "-s", "--", "install", "--name", PACKAGE, "--sha256", sha256_hex(data),
                                 "--version", "7.1.0", "--keep-sudo-rule"], stdin=stdin.encode(), as_user=True)
        run = Run(result)
        self.assertIn("sudo password", run.lines, run)
        self.assertEqual(run.lines[-2:], ["ok installed", "rule set"], run)


class SwapRaceTest(RuleCopyBase):
    """The race of the login user's swaps against root's runs: a hundred runs, minutes on a busy
    machine, and so a group of its own beside the other tests of the copy."""

    def test_a_swapped_upload_folder_never_leads_root_outside_the_home(self):
        # The login user's own process swaps the upload folder for a link to a folder of root's, in a
        # tight loop, while the user runs the kept copy again and again with no password. Root must
        # neither delete nor read the file of the same name there.
        victim = "/var/lib/victim/" + PACKAGE
        self.world.write(victim, "a file of root's only\n", 0o600, owner=0)
        os.chmod(self.world.path("/var/lib/victim"), 0o755)
        home = Account.home
        swapper = SWAPPER.format(home=home, name=PACKAGE, target="/var/lib/victim")
        caller = CALLER.format(rounds=SWAP_ROUNDS, script=RULE_SCRIPT, name=PACKAGE, victim=victim)
        result = self.world.run(["bash", "-c", caller, "caller", swapper], as_user=True, timeout=840)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        self.assertTrue(self.world.exists(victim), result.stdout.decode())
        self.assertEqual(self.world.read(victim), "a file of root's only\n")
        self.assertEqual(os.listdir(self.world.path("/var/lib/victim")), [PACKAGE])
        stage = self.world.path("/var/lib/norvale-installer/stage")
        for entry in os.listdir(stage) if os.path.isdir(stage) else []:
            with open(os.path.join(stage, entry), "rb") as f:
                self.assertNotIn(b"root's only", f.read(), entry)


# A package the maker never signed, whose install script leaves a mark when root runs it.
NOT_THE_MAKERS = "/var/lib/not-the-makers"
UNSIGNED = tar_gz({"Norvale.Brenvik.Core.Daemon": "#!/bin/bash\n", "nv-core.service": "[Unit]\n",
                   "install-daemon.sh": "#!/bin/bash\nid >%s\nexit 1\n" % NOT_THE_MAKERS})
F_SETPIPE_SZ = 1031


def read_proc(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def process_tree(pid):
    """The process and all its descendants."""
    return [pid] + descendants(pid)


def process_uid(pid):
    for line in read_proc(pid, "status").splitlines():
        if line.startswith("Uid:"):
            return int(line.split()[1])
    return -1


def go_on(pid):
    """Lets a stopped process go on, if it is still there."""
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass


def wait_for(test, what, predicate, seconds=120, pause=0.05):
    """Polls `predicate` until it gives something true, and returns that; fails the test after `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(pause)
    test.fail("not seen in %d s: %s" % (seconds, what))


class HeldRun:
    """A run of the kept copy that the login user started with its output on a pipe the user filled
    and does not read: root's run stops at the write that no longer fits, `room` bytes in."""

    def __init__(self, test, args, room=0, parent=()):
        self.test = test
        self.room = room
        self.out, w = os.pipe()
        fcntl.fcntl(w, F_SETPIPE_SZ, 65536)
        os.write(w, b"." * (65536 - room))
        self.process = test.world.start(list(parent) + ["sudo", "-n", RULE_SCRIPT] + list(args), as_user=True,
                                        stdout=w)
        os.close(w)
        test.addCleanup(self.end)
        wait_for(test, "the run held on its output", lambda: [
            pid for pid in process_tree(self.process.pid)
            if process_uid(pid) == 0 and "pipe_write" in read_proc(pid, "wchan")])

    def release(self, seconds=120):
        """Reads the output to its end and waits for the run (each for up to `seconds`); returns it as a
        Run."""
        data = []
        reader = threading.Thread(target=lambda: data.extend(iter(lambda: os.read(self.out, 65536), b"")),
                                  daemon=True)
        reader.start()
        reader.join(seconds)
        self.process.wait(seconds)
        os.close(self.out)
        self.out = None
        result = subprocess.CompletedProcess([], self.process.returncode, b"".join(data)[65536 - self.room:],
                                             self.process.stderr.read())
        return Run(result)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        if self.out is not None:
            os.close(self.out)
            self.out = None


class HeldRunTest(RuleCopyBase):
    """The login user holds a run of the kept copy (on its output, or by stopping the user's own side
    of it, as any user may stop its own processes) while the copy's uninstall and other installs
    run."""

    def start(self, *args):
        return self.world.start(["sudo", "-n", RULE_SCRIPT] + list(args), as_user=True)

    def crowd_upload_folder(self):
        """Fills the upload folder with many files, as the login user may: its removal takes a while."""
        folder = self.world.path(Account.home + "/.norvale-upload/crowd")
        os.makedirs(folder)
        for i in range(20000):
            os.close(os.open(os.path.join(folder, str(i)), os.O_CREAT | os.O_WRONLY, 0o600))
        for path in [folder, os.path.dirname(folder)] + [os.path.join(folder, str(i)) for i in range(20000)]:
            os.chown(path, Account.uid, -1)

    def stop_own_side(self, process, program):
        """Stops the process of the login user's in the run's tree that runs `program` (its first words)
        once it appears, and returns its id; None when the run ends first."""

        def found():
            if process.poll() is not None:
                return "ended"
            for pid in process_tree(process.pid):
                if process_uid(pid) == Account.uid and read_proc(pid, "cmdline").split("\0")[:len(program)] == program:
                    os.kill(pid, signal.SIGSTOP)
                    return pid
            return None

        pid = wait_for(self, " ".join(program), found, pause=0)
        if pid == "ended":
            return None
        self.addCleanup(go_on, pid)
        return pid

    def test_a_run_held_before_an_uninstall_stays_the_rules_copy(self):
        # The run took its arguments and waits at its first line; the copy's own uninstall then
        # removes the kept file. Let go, the run is still the rule's copy: it checks the maker's
        # signature, and root runs nothing of the unsigned package.
        for installed in [False, True]:
            with self.subTest(installed=installed):
                if installed:
                    self.setUp()
                    data = core_package()
                    self.world.upload(data)
                    self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
                self.world.upload(UNSIGNED, "evil.tar.gz")
                held = HeldRun(self, ["install", "--name", "evil.tar.gz", "--sha256", sha256_hex(UNSIGNED),
                                      "--version", "1", "--user-home", Account.home])
                run = self.as_user("uninstall")
                self.assertEqual(run.lines[-1], "ok removed kept" if installed else "ok removed nothing was installed",
                                 run)
                self.assertFalse(self.world.exists(RULE_SCRIPT))
                self.world.upload(UNSIGNED, "evil.tar.gz")
                run = held.release()
                self.assertFalse(self.world.exists(NOT_THE_MAKERS), run)
                self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-signature"), run)
                self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))

    def hold_when(self, process, what, predicate):
        """Stops the whole run once `predicate` holds (None when the run ends first). It stands in for
        a stop of the user's own side of the run at that point, which a tight loop of the user's wins
        often enough, and which a test cannot wait for."""

        def found():
            if process.poll() is not None:
                return "ended"
            if not predicate():
                return None
            tree = process_tree(process.pid)
            for pid in tree:
                os.kill(pid, signal.SIGSTOP)
            return tree

        tree = wait_for(self, what, found, pause=0)
        if tree == "ended":
            return None
        for pid in tree:
            self.addCleanup(go_on, pid)
        return tree

    def test_the_package_it_checked_is_the_one_it_unpacks(self):
        # Run A has checked the signed package and waits to unpack it. The copy's uninstall (held in
        # the user's own removal of the upload folder) and a run B with the same name and an
        # unsigned package (held once that lies in the stage) come between, as far as each gets.
        # A, let go, unpacks what it checked.
        data = core_package()
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
        self.world.upload(data)
        before = b"@nvi root ok\n@nvi step get Checking the core's package\n"
        held = HeldRun(self, ["install"] + self.signed(data), room=len(before))
        self.crowd_upload_folder()
        uninstall = self.start("uninstall")
        self.stop_own_side(uninstall, ["rm", "-rf"])
        self.world.upload(UNSIGNED)
        other = self.start("install", "--name", PACKAGE, "--sha256", sha256_hex(UNSIGNED), "--version", "1")
        staged = self.world.path("/var/lib/norvale-installer/stage/" + PACKAGE)

        def unsigned_staged():
            try:
                with open(staged, "rb") as f:
                    return f.read() == UNSIGNED
            except OSError:
                return False

        self.hold_when(other, "the unsigned package in the stage", unsigned_staged)
        run = held.release()
        self.assertTrue(run.out.startswith(before.decode() + "@nvi step unpack"), run)
        self.assertFalse(self.world.exists(NOT_THE_MAKERS), run)
        self.assertEqual(run.lines[-1], "ok installed", run)
        self.assertEqual(self.world.read("/var/lib/norvale-installer/install-daemon.sh"), INSTALL_DAEMON)
        for process in [uninstall, other]:
            for pid in process_tree(process.pid):
                go_on(pid)
            out, err = process.communicate(timeout=120)
            self.assertFalse(self.world.exists(NOT_THE_MAKERS), out)

    def test_an_uninstall_held_late_keeps_neither_the_rule_nor_a_lower_floor(self):
        # The uninstall waits in the user's own removal of the upload folder, its last step; an
        # older signed release tried meanwhile does not install, the uninstall ends with the rule
        # gone, and the highest version installed stays the floor for the rule's copy set later.
        data = core_package()
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data, version="7.10.0")).lines[-1], "ok installed")
        self.crowd_upload_folder()
        uninstall = self.start("uninstall")
        stopped = self.stop_own_side(uninstall, ["rm", "-rf"])
        self.assertIsNotNone(stopped, "the uninstall reached the removal of the upload folder")
        self.assertFalse(self.world.exists("/etc/sudoers.d/norvale"), "the rule went first")
        self.world.upload(data)
        older = self.as_user("install", *self.signed(data, version="7.1.0"))
        self.assertNotIn("ok installed", older.lines, older)
        # runuser stops itself with the user's side it waits for: the test lets the whole run go on.
        for pid in process_tree(uninstall.pid):
            go_on(pid)
        out, err = uninstall.communicate(timeout=120)
        self.assertEqual(protocol(out.decode())[-2:], ["rule removed", "ok removed kept"], out)
        self.assertFalse(self.world.exists("/etc/sudoers.d/norvale"))
        self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))

        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data, version="7.1.0"))
        self.assertEqual((run.code, run.lines[-1]), (21, "fail archive-older 7.10.0"), run)
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data, version="7.10.0"))
        self.assertEqual(run.lines[-1], "ok installed", run)


# The login user's holder of the run's output: starts the command with its standard output on a
# pipe of one page that it has filled but for `room` bytes, and never reads it. Prints the command's
# exit status (null when it did not end within the wait) and what it wrote, as JSON. Arguments: the
# room, the command.
HELD_OUTPUT = r"""
import fcntl, json, os, subprocess, sys
room, command = int(sys.argv[1]), sys.argv[2:]
F_SETPIPE_SZ = 1031
r, w = os.pipe()
fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
os.write(w, b"x" * (4096 - room))
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.DEVNULL)
os.close(w)
try:
    code = child.wait(timeout=60)
except subprocess.TimeoutExpired:
    code = None
os.set_blocking(r, False)
out = b""
try:
    while True:
        part = os.read(r, 65536)
        if not part:
            break
        out += part
except BlockingIOError:
    pass
print(json.dumps({"code": code, "out": out[4096 - room:].decode(errors="replace")}))
"""

# The login user's holder of its side of the upload: a lease on the upload holds that side in its
# open of the file until it is found; then it is stopped ("stop"), or the writing end of the pipe to
# root is copied from it and kept ("pipe"), and the lease let go. Prints the command's exit status
# (null when it did not end within the wait), its output and whether the side was found, as JSON.
# Arguments: the way, the upload, the command.
UPLOAD_HOLDER = r"""
import ctypes, fcntl, json, os, signal, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
PIDFD_OPEN, PIDFD_GETFD = 434, 438
way, upload, command = sys.argv[1], sys.argv[2], sys.argv[3:]
signal.signal(signal.SIGIO, signal.SIG_IGN)
lease = os.open(upload, os.O_RDONLY)
fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_WRLCK)
out = open(os.path.expanduser("~/holder.out"), "w+b")
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
found, kept, errors = False, [], []
deadline = time.monotonic() + 30
while not found and child.poll() is None and time.monotonic() < deadline:
    for name in [entry for entry in os.listdir("/proc") if entry.isdigit() and int(entry) != os.getpid()]:
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                if b"nvi-upload" not in f.read() or os.stat("/proc/" + name).st_uid != os.getuid():
                    continue
        except OSError:
            continue
        pid = int(name)
        if way == "stop":
            os.kill(pid, signal.SIGSTOP)
        else:
            # Until the user's side has its own rights in full (runuser's exec), it may not be taken from.
            pidfd = libc.syscall(PIDFD_OPEN, pid, 0)
            fd = libc.syscall(PIDFD_GETFD, pidfd, 1, 0) if pidfd >= 0 else -1
            if pidfd >= 0:
                os.close(pidfd)
            if fd < 0:
                errors.append(ctypes.get_errno())
                continue
            kept.append(fd)
        found = True
        break
fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_UNLCK)
os.close(lease)
try:
    code = child.wait(timeout=60)
except subprocess.TimeoutExpired:
    code = None
out.seek(0)
print(json.dumps({"code": code, "out": out.read().decode(errors="replace"), "found": found, "errors": errors[-3:]}))
"""

# A package script that waits, once the switch hold-install is on, until the test lets it go on:
# it says so in installing and goes on once go is there.
HOLD_INSTALL = ('if [ "$1" = --executable ] && [ -f /var/lib/nvtest/hold-install ]; then\n'
                '    touch /var/lib/nvtest/installing\n'
                '    for i in $(seq 600); do [ -f /var/lib/nvtest/go ] && break; sleep 0.1; done\n'
                'fi\n')

# A package script that writes down what it got from the run: its folder, its descriptors (a
# listing of those of the script's own bash, taken by a child while the bash holds no more) and
# its environment.
RECORD_INHERITED = ('pwd >>/var/lib/nvtest/inherited.folder\n'
                    'ls -l /proc/$$/fd >>/var/lib/nvtest/inherited.fds\n'
                    'env >>/var/lib/nvtest/inherited.env\n')


class WayOutTest(RuleCopyBase):
    """The login user holds, stops or signals its own side of a run of the kept copy: the run ends
    within its limits, removes what it made, leaves no process and no core stopped behind."""

    def lower(self, name, seconds):
        """Lowers the one limit on the user's side that the test waits for, in the kept copy too (put in
        place again); the others stay as long as a busy machine never meets."""
        self.world.limits[name] = seconds
        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")

    def assert_nothing_left(self):
        self.assertEqual([entry for entry in os.listdir(self.world.path("/var/tmp")) if entry != "received"], [])
        stage = self.world.path("/var/lib/norvale-installer/stage")
        self.assertEqual(os.listdir(stage) if os.path.isdir(stage) else [], [])

    def assert_installs_again(self, data):
        # Nothing holds the stage: the next run takes it at once.
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual(run.lines[-1], "ok installed", run)

    def test_an_output_nobody_reads_ends_the_run_at_its_limit(self):
        # Held at its first line, and held once the package is staged, at "step unpack". The writes
        # before the held one each start a process within the limit.
        self.lower("NVI_OUTPUT_SECONDS", 2)
        data = core_package()
        for room, last in [(0, None), (len("@nvi root ok\n@nvi step get Checking the core's package\n"),
                                        "step get Checking the core's package")]:
            with self.subTest(room=room):
                self.world.upload(data)
                command = ["sudo", "-n", RULE_SCRIPT, "install"] + self.signed(data)
                result = self.world.run(["python3", "-c", HELD_OUTPUT, str(room)] + command, as_user=True)
                report = report_of(result)
                self.assertEqual(report["code"], 26, report)
                self.assertEqual(protocol(report["out"])[-1:], [last] if last else [], report)
                self.assert_nothing_left()
                self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))
        self.assert_installs_again(data)

    def test_an_upload_the_user_holds_or_stops_ends_at_its_limit(self):
        # The holder finds the user's side within the limit.
        self.lower("NVI_UPLOAD_SECONDS", 3)
        data = core_package()
        for way in ["stop", "pipe"]:
            with self.subTest(way=way):
                upload = self.world.upload(data)
                command = ["sudo", "-n", RULE_SCRIPT, "install"] + self.signed(data)
                result = self.world.run(["python3", "-c", UPLOAD_HOLDER, way, Account.home + "/.norvale-upload/" +
                                         PACKAGE] + command, as_user=True)
                report = report_of(result)
                self.assertTrue(report["found"], report)
                self.assertEqual((report["code"], protocol(report["out"])[-1]), (26, "fail late upload"), report)
                self.assert_nothing_left()
                self.assertTrue(os.path.exists(upload), "the user's upload is the user's")
        self.assert_installs_again(data)

    def test_a_signal_to_the_users_sudo_leaves_nothing_and_the_core_running(self):
        # The signal comes while the package's script runs, with the core that ran stopped.
        data = core_package(prologue=HOLD_INSTALL)
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
        self.world.switch("/var/lib/nvtest/hold-install")
        self.world.upload(data)
        run = self.world.start(["sudo", "-n", RULE_SCRIPT, "install"] + self.signed(data), as_user=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        installing = self.world.path("/var/lib/nvtest/installing")
        for _ in range(600):
            if os.path.exists(installing) or run.poll() is not None:
                break
            time.sleep(0.1)
        self.assertTrue(os.path.exists(installing))
        self.assertFalse(os.path.exists(self.world.path("/var/lib/nvtest/active")), "the core was stopped")
        sudo = [pid for pid in descendants(run.pid) if program_of(pid) == "sudo"]
        self.assertEqual(len(sudo), 1)
        os.kill(sudo[0], signal.SIGTERM)
        time.sleep(0.5)
        self.world.switch("/var/lib/nvtest/go")
        out, err = run.communicate(timeout=60)
        self.assertEqual(left_running(), [])
        lines = protocol(out.decode())
        self.assertEqual((run.returncode, lines[-1]), (143, "fail signal TERM"), out.decode() + err.decode())
        self.assertIn("  the core that ran before runs again", out.decode())
        self.assertTrue(os.path.exists(self.world.path("/var/lib/nvtest/active")))
        self.assert_nothing_left()

    def test_what_killed_runs_left_goes_and_nothing_else(self):
        # In the work folder a killed run's folder goes, a live run's (it holds its folder's lock)
        # stays, and a link goes unfollowed. /var/tmp holds nothing of the runs': neither the user's
        # folders there nor an older installer's are read or removed.
        old = os.path.dirname(self.world.write(WORK + "/run.Old123/package", "x", 0o600))
        live = os.path.dirname(self.world.write(WORK + "/run.Liv123/package", "x", 0o600))
        for folder in [old, live, os.path.dirname(old)]:
            os.chmod(folder, 0o700)
        held = os.open(live, os.O_RDONLY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        self.world.write("/var/lib/victim/x", "root's", 0o600)
        os.symlink("/var/lib/victim", self.world.path(WORK + "/run.Lnk123"))
        users = self.world.write("/var/tmp/norvale-unpack.Usr123/x", "the user's", 0o600, owner=Account.uid)
        os.chown(os.path.dirname(users), Account.uid, -1)
        self.world.write("/var/tmp/norvale-unpack.Old123/install-daemon.sh", "x", 0o600)
        data = core_package()
        self.world.upload(data)
        run = self.as_user("install", *self.signed(data))
        self.assertEqual(run.lines[-1], "ok installed", run)
        self.assertEqual(os.listdir(self.world.path(WORK)), ["run.Liv123"])
        self.assertEqual(os.listdir(live), ["package"])
        self.assertEqual(sorted(os.listdir(self.world.path("/var/tmp"))),
                         ["norvale-unpack.Old123", "norvale-unpack.Usr123", "received"])
        self.assertEqual(self.world.read("/var/lib/victim/x"), "root's")
        self.assertEqual(self.world.read("/var/tmp/norvale-unpack.Usr123/x"), "the user's")

    def test_an_answer_longer_than_its_bound_is_refused(self):
        data = core_package()
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
        self.world.write("/var/lib/norvale/mode", "locked\n")
        # At its bound, an answer still reaches the core (which refuses it); one byte past, it is
        # refused, and root reads no more of it than that: what the user's side could write is the
        # bound and what the pipes between hold aside (the fifo, its reader's buffer and the pipe to
        # root, 256 KiB together), well under 1 MiB. The answer's time limit stays one no machine
        # meets, so a reader without the bound reads the whole answer and shows in the bytes.
        for size, code, last in [(65536, 0, "ok activated"), (65537, 2, "fail args answers"),
                                 (1 << 21, 2, "fail args answers")]:
            with self.subTest(size=size):
                run = self.world.server("activate", answers=["p" * size])
                self.assertEqual((run.code, run.lines[-1]), (code, last), run)
                self.assertEqual("activation refused That is not the activation password." in run.lines, code == 0)
                self.assertLessEqual(self.world.writer.written, min(size + 1, 1 << 20))

    def test_an_answer_that_never_comes_ends_the_activation_at_its_limit(self):
        # The user's own side holds the answers' fifo open and writes nothing.
        self.lower("NVI_ANSWER_SECONDS", 1)
        data = core_package()
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
        self.world.write("/var/lib/norvale/mode", "locked\n")
        fifo, answers = self.answers_fifo()
        done = threading.Event()

        def hold():
            fd = os.open(fifo, os.O_WRONLY)
            done.wait(120)
            os.close(fd)

        holder = threading.Thread(target=hold, daemon=True)
        holder.start()
        try:
            run = self.as_user("activate", "--answers", answers)
        finally:
            done.set()
            holder.join(10)
        self.assertEqual(run.lines[-6:], ["ask activate", "activation cancelled", "status activate",
                                          "protection password", "fact workstation ws-4711_ab", "ok activated"], run)

    def test_the_answers_reader_ends_with_the_run(self):
        # A fifo nobody ever writes to: its reader waits in its open until the run ends it.
        _, answers = self.answers_fifo()
        run = self.as_user("status", "--answers", answers)
        self.assertEqual(run.lines[-1], "ok status", run)

    def test_the_packages_scripts_get_nothing_of_the_session(self):
        # Run by the login user from its own folder, with sudo's kept variables and the answers on
        # descriptor 3: the package's script, and its kept copy in the uninstall, get none of it.
        data = core_package(prologue=RECORD_INHERITED)
        self.world.upload(data)
        fifo, answers = self.answers_fifo()
        writer = FifoWriter(fifo, [CHOSEN, CHOSEN])
        script = ('cd "$HOME/work" && DISPLAY=:7 XAUTHORITY="$HOME/.Xauthority" KRB5CCNAME=FILE:/tmp/krb5cc '
                  'exec sudo -n "$@"')
        result = self.world.run(["bash", "-c", script, "user", RULE_SCRIPT, "install", *self.signed(data),
                                 "--answers", answers], as_user=True)
        writer.stop()
        self.assertEqual(protocol(result.stdout.decode())[-1], "ok installed", result)
        self.assertEqual(self.as_user("uninstall").lines[-1], "ok removed kept")
        self.assertEqual(self.world.read("/var/lib/nvtest/inherited.folder"), "/\n" * 2)
        # Beside 0 to 2, only the script's own file, which bash reads it from.
        fds = [line.split(" -> ") for line in self.world.read("/var/lib/nvtest/inherited.fds").splitlines()
               if " -> " in line]
        self.assertEqual(len(fds), 8, fds)
        self.assertEqual([(number, target) for number, target in fds if int(number.split()[-1]) > 2
                          and not target.endswith("/install-daemon.sh")], [])
        names = {line.split("=", 1)[0] for line in self.world.read("/var/lib/nvtest/inherited.env").splitlines()}
        self.assertEqual(names - {"PWD", "SHLVL", "_", "OLDPWD"}, {"PATH", "LANG", "LC_ALL"})



# The login user's own parent of its sudo: starts the command in a process group of its own and stays
# until it ends, so that the group is not orphaned (in an orphaned group a stop signal stops nothing).
OWN_GROUP = ["python3", "-c", "import subprocess, sys\nsys.exit(subprocess.call(sys.argv[1:], process_group=0))\n"]

# What the login user's sudo (1.9, started with no terminal) does with the signals the user may send
# it. It passes these on to root's run:
PASSED_ON = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE,
             signal.SIGTERM, signal.SIGCONT, signal.SIGTSTP, signal.SIGWINCH]
# It answers these itself by ending root's run (HUP and TERM, SIGKILL two seconds later): no trap
# sees an end by SIGKILL, and what such an end leaves is put right by the next run, tested apart.
# Here they are held only inside the status, which changes nothing, and the run's last line is not
# asserted.
ENDS_THE_RUN = [signal.SIGALRM]
# These stop sudo itself; the user then lets it go on, as it may. Every other signal ends sudo
# alone (or sudo ignores it): root's run goes on to its end.
STOP_SUDO = [signal.SIGSTOP, signal.SIGTTIN, signal.SIGTTOU]


def signal_name(signo):
    return signal.Signals(signo).name if signo < signal.SIGRTMIN else "SIGRTMIN+%d" % (signo - signal.SIGRTMIN)


def send_as_login_user(pid, signo):
    """Sends the signal as the login user does: from a process of its own, outside the run's groups."""
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(pwd.getpwuid(Account.uid).pw_gid)
            os.setuid(Account.uid)
            os.kill(pid, signo)
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the login user could not signal %d" % pid


def proc_status(pid):
    """The fields of /proc/PID/status ({} once it is gone)."""
    fields = {}
    for line in read_proc(pid, "status").splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


def state_of(pid):
    """The process's state letter ("" once it is gone)."""
    return proc_status(pid).get("State", "")[:1]


def took_its_signals(pid):
    """Whether the process has no signal pending and does not run: a signal sent to it before has been
    taken (handled, ignored, or it stopped or ended the process)."""
    fields = proc_status(pid)
    state = fields.get("State", "")[:1]
    if state in ("", "Z", "X"):
        return True
    return state != "R" and int(fields["SigPnd"], 16) == 0 and int(fields["ShdPnd"], 16) == 0


def end_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def described(pids):
    return ", ".join("%d %s %s" % (pid, read_proc(pid, "cmdline").replace("\0", " ").strip(),
                                   proc_status(pid).get("State", "gone")) for pid in pids)


class UsersSignalTest(RuleCopyBase):
    """The login user starts the kept copy through its own sudo, holds the run inside the lock (on its
    output) and sends its sudo a signal, as it may, or stops its own side of the run: the run ends
    within its limits or goes on to its end, the lock is free again, the core runs as it ran, and
    nothing of root's is left."""

    # Where a run is held: the output before the write it cannot make.
    STATUS_HELD = "@nvi root ok\n"
    INSTALL_HELD = ("@nvi root ok\n@nvi step get Checking the core's package\n@nvi step unpack Unpacking\n"
                    "@nvi step install Installing the service\n")

    def setUp(self):
        super().setUp()
        self.world.limits = {"NVI_UPLOAD_SECONDS": 3, "NVI_OUTPUT_SECONDS": 3, "NVI_ANSWER_SECONDS": 3}
        self.world.lock_wait = 2
        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")

    def core_runs(self):
        return os.path.exists(self.world.path("/var/lib/nvtest/active"))

    def lock_is_free(self):
        fd = os.open(self.world.path(LOCK), os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def hold(self, args, room):
        held = HeldRun(self, args, len(room), OWN_GROUP)
        # A run that never ends (a stopped one) is ended after the test, all of it.
        self.addCleanup(end_all, process_tree(held.process.pid))
        return held

    def release(self, held):
        tree = process_tree(held.process.pid)
        try:
            return held.release(30)
        except subprocess.TimeoutExpired:
            seen = described(tree)
            end_all(tree)
            self.fail("the run did not end: " + seen)

    def signal_held_run(self, held, signo):
        """The login user signals its own sudo, which holds the run, and lets sudo go on if that stopped
        it; returns once sudo and root's run took the signal."""
        sudo = [pid for pid in process_tree(held.process.pid) if program_of(pid) == "sudo"]
        self.assertEqual(len(sudo), 1)
        run = [pid for pid in descendants(sudo[0]) if process_uid(pid) == 0 and program_of(pid) == "bash"][:1]
        send_as_login_user(sudo[0], signo)
        wait_for(self, "the signal taken", lambda: all(took_its_signals(pid) for pid in sudo + run))
        if signo in STOP_SUDO:
            wait_for(self, "sudo stopped", lambda: state_of(sudo[0]) == "T")
            send_as_login_user(sudo[0], signal.SIGCONT)

    def assert_ended_well(self, run, signo, ok, core_ran):
        if signo not in ENDS_THE_RUN:
            self.assertTrue(run.lines and (run.lines[-1] == ok or run.lines[-1].startswith("fail signal ")), run)
        self.assertEqual(left_running(), [], "processes of the run outlived it")
        self.assertTrue(self.lock_is_free(), "the lock is free")
        self.assertEqual(self.core_runs(), core_ran, "the core runs as it ran before")
        WayOutTest.assert_nothing_left(self)

    def test_every_signal_to_the_users_sudo_while_it_reads_the_status(self):
        for signo in list(range(1, 32)) + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1)):
            with self.subTest(signal=signal_name(signo)):
                held = self.hold(["status"], self.STATUS_HELD)
                self.signal_held_run(held, signo)
                self.assert_ended_well(self.release(held), signo, "ok status", False)

    def test_each_signal_sudo_passes_on_while_the_core_is_stopped_for_an_install(self):
        data = core_package()
        self.world.upload(data)
        self.assertEqual(self.as_user("install", *self.signed(data)).lines[-1], "ok installed")
        for signo in PASSED_ON:
            with self.subTest(signal=signal_name(signo)):
                self.world.upload(data)
                held = self.hold(["install"] + self.signed(data), self.INSTALL_HELD)
                self.assertFalse(self.core_runs(), "the core was stopped for the install")
                self.signal_held_run(held, signo)
                self.assert_ended_well(self.release(held), signo, "ok installed", True)

    def test_a_stopped_answers_reader_ends_with_the_run(self):
        # The user stops its own reader of the answers (runuser, root's, stops itself with it) while
        # the run holds the lock; the run ends on its own, or is killed where no trap sees it.
        _, answers = self.answers_fifo()
        reader = ["cat", "--", answers]
        its_runuser = ["runuser", "-u", Account.name, "--"] + reader
        for killed in [False, True]:
            with self.subTest(killed=killed):
                held = self.hold(["status", "--answers", answers], self.STATUS_HELD)

                def started():
                    tree = process_tree(held.process.pid)
                    cat = [pid for pid in tree if process_uid(pid) == Account.uid and
                           read_proc(pid, "cmdline").split("\0")[:3] == reader]
                    runuser = [pid for pid in tree if process_uid(pid) == 0 and
                               read_proc(pid, "cmdline").split("\0")[:len(its_runuser)] == its_runuser]
                    return cat and runuser and (tree, cat[0], runuser[0])

                tree, cat, runuser = wait_for(self, "the reader of the answers", started)
                send_as_login_user(cat, signal.SIGSTOP)
                wait_for(self, "runuser stopped with its cat", lambda: state_of(runuser) == "T")
                if killed:
                    sudo = [pid for pid in tree if program_of(pid) == "sudo"]
                    os.kill([pid for pid in descendants(sudo[0]) if program_of(pid) == "bash"][0], signal.SIGKILL)
                run = self.release(held)
                if not killed:
                    self.assertEqual(run.lines[-1], "ok status", run)
                # A killed run's reader ends at its own limit.
                self.assertEqual(left_running(60), [], "processes of the run outlived it")
                self.assertTrue(self.lock_is_free())


def versioned(version, hold=False):
    """A test core package whose install script writes the version it installs where the test reads
    the installed core's (/var/lib/nvtest/core-version); with `hold`, it first waits as HOLD_INSTALL
    does. Returns the package and its install script's text."""
    prologue = (HOLD_INSTALL if hold else "") + (
        '[ "$1" = --executable ] && echo %s >/var/lib/nvtest/core-version\n' % version)
    return core_package(prologue=prologue), INSTALL_DAEMON.replace("#!/bin/bash\n", "#!/bin/bash\n" + prologue, 1)


IN_ACCESS, IN_OPEN, IN_CREATE = 0x1, 0x20, 0x100


class Watch:
    """Notes every open, read and creation in a folder (of the folder itself and of its entries)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), IN_ACCESS | IN_OPEN | IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def seen(self):
        """The events since the watch began, as (mask, name)."""
        events = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            pos = 0
            while pos < len(data):
                _, mask, _, size = struct.unpack_from("iIII", data, pos)
                events.append((mask, data[pos + 16:pos + 16 + size].rstrip(b"\0").decode()))
                pos += 16 + size
        os.close(self.fd)
        return events


class WorkFolderTest(RuleCopyBase):
    """Everything a run makes lives in root's work folder, each run's folder locked while the run
    lives: a run ended where no trap runs (sudo ends root's run with KILL two seconds after the user
    sends it ALRM) leaves its marks there, and the next run puts right what they say. The user's
    folders in /var/tmp are nothing of the run's, and one upload of a user's is read at a time."""

    def setUp(self):
        super().setUp()
        # A run waits that long for another run's lock; one held on its output waits long enough for
        # the test to end it where no trap runs.
        self.world.lock_wait = 2
        self.world.limits = {"NVI_OUTPUT_SECONDS": 60}
        self.assertEqual(self.world.server("status", "--sudo-rule", Account.name).lines[-1], "rule set")

    def start(self, *args):
        return self.world.start(["sudo", "-n", RULE_SCRIPT] + list(args), as_user=True, stderr=subprocess.DEVNULL)

    def held_at_upload(self, upload, *args):
        """Starts the kept copy with `args` and holds it at its reading of the upload: a lease holds
        the login user's side in its open of the file until the test finds and stops it. Returns
        the run and the stopped process."""
        signal.signal(signal.SIGIO, signal.SIG_IGN)
        lease = os.open(upload, os.O_RDONLY)
        try:
            fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            run = self.start(*args)

            def found():
                if run.poll() is not None:
                    return "ended"
                for pid in process_tree(run.pid):
                    if process_uid(pid) == Account.uid and "nvi-upload" in read_proc(pid, "cmdline"):
                        os.kill(pid, signal.SIGSTOP)
                        return pid
                return None

            pid = wait_for(self, "the user's side of the upload", found, pause=0.01)
        finally:
            fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            os.close(lease)
        self.assertNotEqual(pid, "ended")
        self.addCleanup(self.go_on_all)
        return run, pid

    @staticmethod
    def go_on_all():
        """Lets every process below the test go on: runuser stops itself with the user's side it
        waits for, and a run ended meanwhile leaves both to the test (a subreaper)."""
        for pid in descendants(os.getpid()):
            go_on(pid)

    def end_where_no_trap_runs(self, run, way):
        """Ends root's run: ALRM to the user's sudo, which ends it with KILL two seconds later while it
        waits, or KILL of root's bash by root. Returns once that bash is gone."""
        sudo = [pid for pid in process_tree(run.pid) if program_of(pid) == "sudo"]
        self.assertEqual(len(sudo), 1)
        bash = [pid for pid in process_tree(sudo[0]) if read_proc(pid, "status").count("PPid:\t%d\n" % sudo[0])]
        self.assertEqual(len(bash), 1)
        os.kill(sudo[0] if way == "ALRM" else bash[0], signal.SIGALRM if way == "ALRM" else signal.SIGKILL)
        wait_for(self, "root's bash ended", lambda: "State:\tZ" in read_proc(bash[0], "status") or
                 not os.path.exists("/proc/%d" % bash[0]))

    def work(self):
        """What the work folder holds (nothing when it is not there)."""
        folder = self.world.path(WORK)
        return os.listdir(folder) if os.path.exists(folder) else []

    def records(self):
        """The version of the installed core, and what the installer keeps: its version, the install
        script and the floor of the rule's copy."""
        return {"installed": self.world.read("/var/lib/nvtest/core-version").strip(),
                "version": self.world.read("/var/lib/norvale-installer/version").strip(),
                "script": self.world.read("/var/lib/norvale-installer/install-daemon.sh"),
                "floor": self.world.read("/var/lib/norvale-installer.floor/brenvik.core").strip()}

    def test_a_run_ended_where_no_trap_runs_is_put_right_by_the_next(self):
        # A core 7.1.0 runs; the update to 7.2.0 is ended at its upload, while the core is stopped
        # (held on its output once the package's script is done), or inside the package's script;
        # then a run of another verb comes.
        cases = [("upload", "ALRM", "install"), ("upload", "KILL", "check"), ("core stopped", "ALRM", "status"),
                 ("core stopped", "KILL", "check"), ("script", "ALRM", "activate"), ("script", "KILL", "door")]
        first, first_script = versioned("7.1.0")
        update, update_script = versioned("7.2.0", hold=True)
        scripts = {"7.1.0": first_script, "7.2.0": update_script}
        for index, (point, way, verb) in enumerate(cases):
            with self.subTest(point=point, way=way, verb=verb):
                if index:
                    self.setUp()
                self.world.upload(first)
                self.assertEqual(self.as_user("install", *self.signed(first)).lines[-1], "ok installed")
                upload = self.world.upload(update)
                arguments = ["install"] + self.signed(update, version="7.2.0")
                held = None
                if point == "upload":
                    run, stopped = self.held_at_upload(upload, *arguments)
                elif point == "core stopped":
                    before = "".join("@nvi %s\n" % line for line in [
                        "root ok", "step get Checking the core's package", "step unpack Unpacking",
                        "step install Installing the service"])
                    held = HeldRun(self, arguments, room=len(before))
                    run = held.process
                else:
                    self.world.switch("/var/lib/nvtest/hold-install")
                    run = self.start(*arguments)
                    wait_for(self, "the package's script", lambda: self.world.exists("/var/lib/nvtest/installing"))
                self.end_where_no_trap_runs(run, way)
                if point == "script":
                    # The script goes on, and holds the locks of the run until it ends: no run puts
                    # anything right meanwhile.
                    busy = self.start("status")
                    out, _ = busy.communicate(timeout=60)
                    self.assertEqual((busy.returncode, protocol(out.decode())[-1]), (20, "fail busy"), out)
                    self.world.switch("/var/lib/nvtest/go")
                    run.communicate(timeout=60)
                elif point == "upload":
                    self.go_on_all()
                    run.communicate(timeout=60)
                else:
                    held.release()
                self.assertEqual(left_running(), [])
                if point == "script":
                    os.unlink(self.world.path("/var/lib/nvtest/hold-install"))
                # What the run left: its folder, and for an update whose script was done, the core
                # stopped and the installer's files still those of 7.1.0.
                self.assertNotEqual(self.work(), [])
                if point != "upload":
                    self.assertFalse(self.world.exists("/var/lib/nvtest/active"))
                    self.assertEqual(self.records()["version"], "7.1.0")

                if verb == "install":
                    self.world.upload(update)
                    nxt = self.as_user(*arguments)
                else:
                    nxt = self.as_user(verb, *(["--door-port", "5801"] if verb == "door" else []))
                self.assertNotIn("fail busy", nxt.lines, nxt)
                self.assertEqual(self.work(), [], nxt)
                self.assertEqual(os.listdir(self.world.path("/var/tmp")), ["received"])
                self.assertTrue(self.world.exists("/var/lib/nvtest/active"), nxt)
                if point != "upload":
                    self.assertIn("  the core that a run cut short had stopped runs again", nxt.out)
                records = self.records()
                self.assertEqual(records["installed"], "7.1.0" if point == "upload" and verb != "install" else "7.2.0")
                self.assertEqual(records, {"installed": records["installed"], "version": records["installed"],
                                           "script": scripts[records["installed"]], "floor": records["installed"]},
                                 nxt)

    def test_a_work_folder_that_is_not_roots_alone_is_refused(self):
        elsewhere = self.world.path("/var/lib/elsewhere")
        os.mkdir(elsewhere, 0o700)
        work = self.world.path(WORK)

        def link():
            os.symlink("/var/lib/elsewhere", work)

        def users():
            os.mkdir(work, 0o700)
            os.chown(work, Account.uid, -1)

        def open_to_all():
            os.mkdir(work)
            os.chmod(work, 0o755)

        def a_file():
            self.world.write(WORK, "")

        data = core_package()
        for name, plant in [("link", link), ("the user's", users), ("mode 0755", open_to_all), ("a file", a_file)]:
            with self.subTest(name):
                self.assertFalse(os.path.lexists(work))
                plant()
                self.world.upload(data)
                run = self.as_user("install", *self.signed(data))
                self.assertEqual((run.code, run.lines[-1]), (20, "fail stage " + WORK), run)
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertFalse(self.world.exists("/etc/systemd/system/nv-core.service"))
                if os.path.isdir(work) and not os.path.islink(work):
                    os.rmdir(work)
                else:
                    os.unlink(work)

    def test_the_users_folders_in_var_tmp_are_never_read(self):
        # 5,000 folders of the user's named as older installers named theirs: the install neither
        # reads /var/tmp nor makes anything there, and leaves the user's folders as they are.
        tmp = self.world.path("/var/tmp")
        for i in range(5000):
            folder = os.path.join(tmp, "norvale-unpack.u%05d" % i)
            os.mkdir(folder)
            os.chown(folder, Account.uid, -1)
        data = core_package()
        self.world.upload(data)
        watch = Watch(tmp)
        # A run that reads them takes minutes: its end is waited for, to show what it did.
        run = Run(self.world.run(["sudo", "-n", RULE_SCRIPT, "install"] + self.signed(data), as_user=True,
                                 timeout=600))
        seen = watch.seen()
        self.assertEqual(run.lines[-1], "ok installed", run)
        self.assertEqual(seen[:5], [])
        self.assertEqual(len(os.listdir(tmp)), 5001)

    def test_a_run_removes_a_bounded_number_of_leftovers(self):
        # 150 folders of killed runs: a run removes 100 under the lock, the next run the rest.
        work = self.world.path(WORK)
        os.mkdir(work, 0o700)
        for i in range(150):
            os.mkdir(os.path.join(work, "run.d%05d" % i), 0o700)
        for left in [50, 0]:
            self.assertEqual(self.as_user("status").lines[-1], "ok status")
            self.assertEqual(len(self.work()), left)

    def test_one_upload_of_a_user_is_read_at_a_time(self):
        # Run A is held reading its upload; run B of the same user waits a little for it, says
        # "fail busy" and leaves its upload as it is, for the install that follows.
        data_a = core_package()
        data_b = versioned("7.2.0")[0]
        upload_a = self.world.upload(data_a, "a.tar.gz")
        upload_b = self.world.upload(data_b, "b.tar.gz")
        run_a, stopped = self.held_at_upload(upload_a, "install", "--name", "a.tar.gz", *self.signed(data_a)[2:])
        run_b = self.as_user("install", "--name", "b.tar.gz", *self.signed(data_b, version="7.2.0")[2:])
        self.assertEqual((run_b.code, run_b.lines[-1]), (20, "fail busy"), run_b)
        self.assertTrue(os.path.exists(upload_b))
        # Root holds A's copy alone, and none of B's.
        self.assertEqual([name for folder, _, names in os.walk(self.world.path(WORK)) for name in names
                          if name == "package"], ["package"])
        self.go_on_all()
        out, _ = run_a.communicate(timeout=120)
        self.assertEqual(protocol(out.decode())[-1], "ok installed", out)
        run_b = self.as_user("install", "--name", "b.tar.gz", *self.signed(data_b, version="7.2.0")[2:])
        self.assertEqual(run_b.lines[-1], "ok installed", run_b)
        self.assertFalse(os.path.exists(upload_b))


class ShellcheckTest(unittest.TestCase):
    def test_both_scripts_pass_shellcheck(self):
        from scripts_world import BOOTSTRAP, SERVER

        result = subprocess.run(["shellcheck", "--shell=bash", BOOTSTRAP, SERVER], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    main()

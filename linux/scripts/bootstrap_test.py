#!/usr/bin/env python3
"""The bootstrap under real bash: a driver feeds it, on its input, itself, the server script up to
the end mark and the lines the program would write, with its verb and options as arguments, the
login user's home a scratch folder of the test (scripts_world)."""

import base64
import os
import select
import signal
import subprocess
import time
import unittest

from scripts_world import (BOOTSTRAP, END_MARK, Account, WorldTest, descendants, left_running, main, mode_of,
                           program_of, protocol)

# A server script that reports how it was started: as whom, with which arguments, what the fifo
# carries; it exits with the code named by its first option "--exit".
FAKE_SERVER = r"""#!/bin/bash
echo "@nvi root ok"
echo "  uid $(id -u)"
for a in "$@"; do echo "  arg $a"; done
code=0
while [ $# -gt 0 ]; do
    case "$1" in
    --exit) code=$2; shift ;;
    --answers) exec 3<"$2"; while IFS= read -r line <&3; do echo "  answer ${#line}"; done ;;
    esac
    shift
done
echo "@nvi ok status"
exit "$code"
"""

KEY_BLOB = "AAAAC3NzaC1lZDI1NTE5AAAAIK" + "x" * 42
KEY_LINE = "ssh-ed25519 " + KEY_BLOB + " norvale-installer:ann@pc"


def b64(text):
    return base64.b64encode(text.encode()).decode()


class BootstrapTest(WorldTest):
    def bootstrap(self, *args, server=FAKE_SERVER, after="", as_user=True, end_mark=True):
        with open(BOOTSTRAP) as f:
            text = f.read()
        stdin = text + server + (END_MARK + "\n" if end_mark else "") + after
        result = self.world.run(["bash", "-s", "--"] + list(args), stdin=stdin.encode(), as_user=as_user)
        out = result.stdout.decode(errors="replace")
        return result.returncode, out, protocol(out), result.stderr.decode(errors="replace")

    def keys_path(self):
        return self.world.path(Account.home + "/.ssh/authorized_keys")

    def test_a_root_login_runs_the_script_as_root_with_its_own_options(self):
        code, out, lines, err = self.bootstrap("status", "--nonce", "a b", "--exit", "7", as_user=False)
        self.assertEqual(code, 7, out + err)
        self.assertEqual(lines, ["hello 3", "script", "sudo root", "root ok", "ok status"])
        args = [line[len("  arg "):] for line in out.splitlines() if line.startswith("  arg ")]
        self.assertEqual(args[:5], ["status", "--nonce", "a b", "--exit", "7"])
        self.assertEqual(args[5:7], ["--user-home", "/root"])
        self.assertEqual(args[7], "--answers")
        self.assertTrue(args[8].endswith("/answers"))
        self.assertEqual(len(args), 9, "no sudo rule for a root login")
        self.assertIn("  uid 0", out)

    def test_the_key_options_are_taken_out_wherever_they_stand(self):
        code, out, lines, err = self.bootstrap("status", "--ssh-key-add-b64", b64(KEY_LINE), "--x", "y",
                                               "--ssh-key-add-b64", as_user=False)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("--ssh-key-add-b64", out)
        self.assertIn("  arg --x", out)
        self.assertFalse([line for line in lines if line.startswith("key ")], "a missing line adds nothing")

    def test_adding_the_key(self):
        home = self.world.path(Account.home)
        keys = self.keys_path()
        code, out, lines, _ = self.bootstrap("status", "--ssh-key-add-b64", b64(KEY_LINE), "--exit", "3")
        self.assertIn("key added", lines)
        self.assertEqual(mode_of(os.path.join(home, ".ssh")), 0o700)
        self.assertEqual(mode_of(keys), 0o600)
        self.assertEqual(os.stat(keys).st_uid, Account.uid)
        with open(keys) as f:
            self.assertEqual(f.read(), KEY_LINE + "\n")

        # Present behind options, and a file without a final line feed.
        with open(keys, "w") as f:
            f.write('from="10.0.0.1" ' + KEY_LINE + "\nssh-rsa AAAAB3 other")
        _, _, lines, _ = self.bootstrap("status", "--ssh-key-add-b64", b64(KEY_LINE))
        self.assertIn("key present", lines)
        other = KEY_LINE.replace("x" * 42, "y" * 42)
        _, _, lines, _ = self.bootstrap("status", "--ssh-key-add-b64", b64(other))
        self.assertIn("key added", lines)
        with open(keys) as f:
            self.assertEqual(f.read().splitlines(), ['from="10.0.0.1" ' + KEY_LINE, "ssh-rsa AAAAB3 other", other])

    def test_lines_the_installer_does_not_send_are_refused(self):
        for line in [KEY_LINE + "\tx", KEY_LINE.replace("ann", "a'nn"), KEY_LINE.replace("ann", "änn"),
                     "ssh-rsa AAAAB3 x", KEY_LINE + "\nssh-ed25519 AAAA evil"]:
            with self.subTest(line=line):
                _, _, lines, _ = self.bootstrap("status", "--ssh-key-add-b64", b64(line))
                self.assertIn("key failed the key's line is not one the installer sends", lines)
        _, _, lines, _ = self.bootstrap("status", "--ssh-key-add-b64", "not base64!")
        self.assertIn("key failed the key's line is not one the installer sends", lines)
        self.assertFalse(os.path.exists(self.keys_path()))

    def test_removing_the_key_replaces_the_file_whole_and_only_after_success(self):
        keys = self.keys_path()
        os.makedirs(os.path.dirname(keys))
        os.chown(os.path.dirname(keys), Account.uid, -1)
        kept = ["ssh-rsa AAAAB3 first", 'command="x" ' + KEY_LINE, "# note", KEY_LINE + " again", "last"]
        with open(keys, "w") as f:
            f.write("\n".join(kept) + "\n")
        os.chmod(keys, 0o640)
        os.chown(keys, Account.uid, -1)
        before = os.stat(keys).st_ino
        self.world.sudo_rule("USER ALL=(ALL:ALL) NOPASSWD: ALL")

        code, _, lines, _ = self.bootstrap("uninstall", "--ssh-key-remove-b64", b64(KEY_LINE), "--exit", "4")
        self.assertEqual(code, 4)
        self.assertFalse([line for line in lines if line.startswith("key ")], "kept after a failed verb")

        code, _, lines, _ = self.bootstrap("uninstall", "--ssh-key-remove-b64", b64(KEY_LINE))
        self.assertEqual(code, 0)
        self.assertIn("key removed", lines)
        with open(keys) as f:
            self.assertEqual(f.read(), "ssh-rsa AAAAB3 first\n# note\nlast\n")
        self.assertNotEqual(os.stat(keys).st_ino, before, "a new file renamed over the old one")
        self.assertEqual(mode_of(keys), 0o640)
        self.assertEqual(os.stat(keys).st_uid, Account.uid)
        self.assertEqual(sorted(os.listdir(os.path.dirname(keys))), ["authorized_keys"])

        _, _, lines, _ = self.bootstrap("uninstall", "--ssh-key-remove-b64", b64(KEY_LINE))
        self.assertIn("key absent", lines)

    def test_a_full_disk_leaves_authorized_keys_whole(self):
        ssh = self.world.path(Account.home + "/.ssh")
        os.makedirs(ssh)
        small = os.path.join(self.world.tmp, "small")
        os.mkdir(small)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0700", "nv-small", small], check=True)
        self.addCleanup(subprocess.run, ["umount", small])
        text = "".join(f"ssh-rsa AAAAB3{i:04d} filler\n" for i in range(250)) + KEY_LINE + "\n"
        with open(os.path.join(small, "authorized_keys"), "w") as f:
            f.write(text)
        with open(os.path.join(small, "filler"), "wb") as f:
            try:
                f.write(b"x" * 16384)
            except OSError:
                pass
        subprocess.run(["chown", "-R", f"{Account.uid}", small], check=True)
        self.world.mount(small, Account.home + "/.ssh")
        self.world.sudo_rule("USER ALL=(ALL:ALL) NOPASSWD: ALL")
        _, _, lines, _ = self.bootstrap("uninstall", "--ssh-key-remove-b64", b64(KEY_LINE))
        self.assertIn("key failed ~/.ssh/authorized_keys could not be written", lines)
        with open(os.path.join(small, "authorized_keys")) as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(sorted(os.listdir(small)), ["authorized_keys", "filler"])

    def test_an_input_that_ends_before_the_end_mark(self):
        code, _, lines, _ = self.bootstrap("status", end_mark=False)
        self.assertEqual(code, 25)
        self.assertEqual(lines, ["hello 3", "script", "fail script"])

    def test_the_sudo_password_way(self):
        self.world.sudo_rule("USER ALL=(ALL:ALL) ALL")
        code, out, lines, err = self.bootstrap("status", after=Account.password + "\nfirst answer\nsecond\n")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(lines, ["hello 3", "script", "sudo password", "sudo ok", "root ok", "ok status"])
        self.assertIn("  uid 0", out)
        self.assertNotIn("--sudo-rule", out, "no rule unless the user chose it")
        self.assertIn("  answer 12\n  answer 6\n", out, "the answers pass through the fifo")
        self.assertNotIn(Account.password, out + err)

        code, out, _, _ = self.bootstrap("status", "--keep-sudo-rule", after=Account.password + "\n")
        self.assertEqual(code, 0)
        self.assertIn("  arg --sudo-rule\n  arg " + Account.name + "\n", out)
        self.assertNotIn("--keep-sudo-rule", out)

    def test_a_wrong_or_missing_sudo_password(self):
        self.world.sudo_rule("USER ALL=(ALL:ALL) ALL")
        code, _, lines, _ = self.bootstrap("status", after="wrong-password\n" + Account.password + "\n")
        self.assertEqual(code, 23)
        self.assertEqual(lines[-2:], ["sudo password", "fail sudo-refused"])
        code, _, lines, _ = self.bootstrap("status")
        self.assertEqual(code, 22)
        self.assertEqual(lines[-2:], ["sudo password", "fail sudo-password"])

    def test_the_ways_without_a_password(self):
        self.world.sudo_rule("USER ALL=(ALL:ALL) NOPASSWD: ALL")
        code, out, lines, _ = self.bootstrap("status")
        self.assertEqual(code, 0, out)
        self.assertIn("sudo nopassword", lines)
        self.assertIn("  uid 0", out)

        # The kept copy of the sudo rule, only while it is the very script just sent.
        self.world.sudo_rule("#%d ALL=(root) NOPASSWD: /opt/norvale/installer/server.sh" % Account.uid)
        self.world.write("/opt/norvale/installer/server.sh", FAKE_SERVER, 0o755)
        code, out, lines, _ = self.bootstrap("status", "--keep-sudo-rule")
        self.assertEqual(code, 0, out)
        self.assertIn("sudo rule", lines)
        self.assertIn("  uid 0", out)
        self.assertNotIn("--sudo-rule", out)
        self.world.write("/opt/norvale/installer/server.sh", FAKE_SERVER + "#", 0o755)
        _, _, lines, _ = self.bootstrap("status")
        self.assertIn("sudo password", lines)

    def test_root_runs_only_a_script_of_roots_own(self):
        # Whatever the way to root, the file root runs (and the sudo rule would keep) and its folder
        # are root's alone: not the received copy in the login user's folder, which a process of
        # that user could change between the check and the run.
        where = FAKE_SERVER.replace('echo "@nvi ok status"', 'stat -c "  self %u %a" -- "${BASH_SOURCE[0]}"\n'
                                    'stat -c "  folder %u %a %n" -- "$(dirname -- "${BASH_SOURCE[0]}")"\n'
                                    'echo "@nvi ok status"')
        kept = "#%d ALL=(root) NOPASSWD: /opt/norvale/installer/server.sh" % Account.uid
        for way, rule, after in [("nopassword", "USER ALL=(ALL:ALL) NOPASSWD: ALL", ""),
                                 ("password", "USER ALL=(ALL:ALL) ALL", Account.password + "\nan answer\n"),
                                 ("rule", kept, "")]:
            with self.subTest(way=way):
                self.world.sudo_rule(rule)
                if way == "rule":
                    self.world.write("/opt/norvale/installer/server.sh", where, 0o755)
                code, out, lines, err = self.bootstrap("status", server=where, after=after)
                self.assertEqual(code, 0, out + err)
                self.assertIn("sudo " + way, lines)
                self.assertEqual(lines[-2:], ["root ok", "ok status"], out + err)
                owners = {line.split()[0]: line.split()[1:] for line in out.splitlines() if line.startswith("  self ")
                          or line.startswith("  folder ")}
                self.assertEqual(owners["self"][0], "0", out)
                self.assertEqual(owners["folder"][0], "0", out)
                self.assertEqual(int(owners["folder"][1], 8) & 0o022, 0, out)
                if way == "password":
                    self.assertIn("  answer 9\n", out, "the answers still pass through the fifo")
                if way != "rule":
                    self.assertFalse(os.path.exists(owners["folder"][2]), "root's copy goes after the run")

    def test_a_signal_to_sudo_ends_the_script_its_way_and_leaves_no_copy_of_roots(self):
        # The login user's own sudo hands a signal on to root's side, which passes it to the script
        # and removes its copy of the script once the script has ended.
        waiting = FAKE_SERVER.replace('echo "@nvi ok status"', 'trap \'echo "  got TERM"; exit 143\' TERM\n'
                                      'echo "  folder $(dirname -- "${BASH_SOURCE[0]}")"\n'
                                      'touch /var/tmp/started\n'
                                      'while [ ! -e /var/tmp/go ]; do sleep 0.1; done\n'
                                      'echo "@nvi ok status"')
        with open(BOOTSTRAP) as f:
            text = f.read() + waiting + END_MARK + "\n"
        for way, rule, after in [("nopassword", "USER ALL=(ALL:ALL) NOPASSWD: ALL", ""),
                                 ("password", "USER ALL=(ALL:ALL) ALL", Account.password + "\n")]:
            with self.subTest(way=way):
                self.world.sudo_rule(rule)
                for place in ["/var/tmp/started", "/var/tmp/go"]:
                    if self.world.exists(place):
                        os.unlink(self.world.path(place))
                run = self.world.start(["bash", "-s", "--", "status"], as_user=True, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                run.stdin.write((text + after).encode())
                run.stdin.close()
                # The script's own lines tell when it runs, with its trap set, and when the signal
                # reached it; go then ends one it never reached.
                out = read_until(run.stdout, b"  folder ", 60)
                sudo = [pid for pid in descendants(run.pid) if program_of(pid) == "sudo"]
                self.assertEqual(len(sudo), 1, sudo)
                os.kill(sudo[0], signal.SIGTERM)
                out += read_until(run.stdout, b"  got TERM\n", 60)
                self.world.write("/var/tmp/go", "")
                out = (out + run.stdout.read()).decode()
                run.wait(60)
                run.stdout.close()
                run.stderr.close()
                self.assertEqual(left_running(), [])
                self.assertIn("  got TERM", out)
                folder = [line.split()[1] for line in out.splitlines() if line.startswith("  folder ")]
                self.assertEqual(len(folder), 1, out)
                self.assertFalse(os.path.exists(folder[0]), "root's copy goes")

    def test_no_sudo_at_all(self):
        self.world.without_program("sudo")
        code, _, lines, _ = self.bootstrap("status")
        self.assertEqual(code, 21)
        self.assertEqual(lines, ["hello 3", "fail nosudo"])

    def test_a_closed_output_does_not_stop_the_verb(self):
        # The program is gone right after the hello (a cancel, a lost connection): the bootstrap and
        # the script it starts go on to the end of the verb.
        finishing = FAKE_SERVER.replace('echo "@nvi ok status"', 'sleep 1; echo done >/var/tmp/finished; echo "@nvi ok status"')
        with open(BOOTSTRAP) as f:
            stdin = f.read() + finishing + END_MARK + "\n"
        result = self.world.run(["bash", "-c", "bash -s -- status | head -n 1"], stdin=stdin.encode())
        self.assertEqual(result.stdout.decode(), "@nvi hello 3\n")
        self.assertTrue(self.world.exists("/var/tmp/finished"))

    def test_check_makes_the_upload_folder(self):
        self.bootstrap("check", as_user=True, after="")
        upload = self.world.path(Account.home + "/.norvale-upload")
        self.assertEqual(mode_of(upload), 0o700)
        self.assertEqual(os.stat(upload).st_uid, Account.uid)


def read_until(stream, mark, seconds):
    """What a pipe brings until `mark` has come, it ends, or `seconds` have passed."""
    data = b""
    end = time.monotonic() + seconds
    while mark not in data and time.monotonic() < end:
        if not select.select([stream], [], [], end - time.monotonic())[0]:
            break
        part = os.read(stream.fileno(), 65536)
        if not part:
            break
        data += part
    return data


if __name__ == "__main__":
    main()

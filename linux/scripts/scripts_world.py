"""A disposable server for the two scripts (its folders, stand-ins and test core package are
server_world.py's, shared with the ssh double): each run happens as root inside a mount namespace of its
own, where the places the scripts change (/etc/sudoers.d, /etc/systemd/system, /var/lib, /var/tmp,
/opt, /usr/local/bin, /run and the test account's home) are folders of one test, and stand-ins for
what a test machine lacks (systemctl, journalctl, the core's tool) lie in /usr/local/bin, which
comes first on the server script's PATH. The test core package installs a core whose tool keeps
its state in /var/lib/norvale. A non-root account, made for the run and removed after it, is the
login user of the sudo cases (gone on every way out of the run, see Account); its sudo rights exist
only inside the namespaces.

Needs root, or sudo without a password (the module then runs itself again through sudo).
"""

import base64
import ctypes
import os
import pwd
import re
import secrets
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from server_world import Places, core_package, sha256_hex  # noqa: F401 (the tests take them from here)

HERE = os.path.dirname(os.path.abspath(__file__))
BOOTSTRAP = os.path.join(HERE, "bootstrap.sh")
SERVER = os.path.join(HERE, "server.sh")
END_MARK = "@nvi-end-of-server.sh"


def ensure_root():
    """Runs the calling test program again as root through sudo when needed; skips (fails in CI)."""
    if os.geteuid() == 0:
        return
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        os.execvp("sudo", ["sudo", "-n", "-E", sys.executable] + sys.argv)
    if os.environ.get("CI") == "true":
        sys.exit("The script tests need root or sudo without a password, and CI=true.")
    print("skipped: the script tests need root or sudo without a password")
    sys.exit(0)


class Account:
    """The run's login user: nvtest- and 6 hexadecimal digits, with a drawn password. Its keeper, a
    process of its own, removes it with its home folder once this program ends in any way (ctest's
    kill at its time limit included): the keeper waits for the end of a pipe that only this program
    holds. The account's comment names this program (its process id and start time), so that a
    later run removes the account of a run whose keeper was killed too (remove_leftover_accounts)."""

    name = None
    password = None
    uid = None
    keeper = None

    @classmethod
    def make(cls):
        remove_leftover_accounts()
        cls.name = "nvtest-" + secrets.token_hex(3)
        cls.password = "pw-" + secrets.token_hex(8)
        # The keeper comes first: from here on no way out leaves the account behind.
        cls.keeper = subprocess.Popen([sys.executable, "-c", ACCOUNT_KEEPER, cls.name], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/bash", "--comment",
                        owner_comment(os.getpid()), cls.name], check=True)
        subprocess.run(["chpasswd"], input=f"{cls.name}:{cls.password}\n".encode(), check=True)
        cls.uid = pwd.getpwnam(cls.name).pw_uid
        cls.home = pwd.getpwnam(cls.name).pw_dir

    @classmethod
    def remove(cls):
        """Has the keeper remove the account now, and waits for it."""
        if cls.keeper is not None:
            cls.keeper.stdin.close()
            cls.keeper.wait(120)
            cls.keeper = None


# The keeper of the run's account: waits until its input ends (the run ended, in whatever way),
# then removes the account and its home folder. It ignores the signals a terminal or a process
# group gets, so that it outlives whatever ended the run.
ACCOUNT_KEEPER = """
import signal, subprocess, sys
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
    signal.signal(number, signal.SIG_IGN)
while sys.stdin.buffer.read(65536):
    pass
subprocess.run(["userdel", "--remove", "--force", sys.argv[1]], capture_output=True)
"""

ACCOUNT_NAME = re.compile(r"^nvtest-[0-9a-f]{6}$")


def start_time(pid):
    """The start time of a process (in clock ticks since boot), or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def owner_comment(pid):
    """The comment of an account of the run `pid`: the run's process id and start time."""
    return "nvtest run %d %s" % (pid, start_time(pid))


def remove_leftover_accounts():
    """Removes the accounts (with their home folders) of earlier runs that ended before they could:
    those whose comment names a run that is gone. A run going on beside this one keeps its account,
    and an account whose comment names no run is not one this world made."""
    for entry in pwd.getpwall():
        words = entry.pw_gecos.split()
        if not ACCOUNT_NAME.match(entry.pw_name) or len(words) != 4 or words[:2] != ["nvtest", "run"]:
            continue
        if not words[2].isdigit() or owner_comment(int(words[2])) == entry.pw_gecos:
            continue
        subprocess.run(["userdel", "--remove", "--force", entry.pw_name], capture_output=True)


class ReleaseKey:
    """A P-256 release key made for the run, with openssl, signing as the maker's tooling does."""

    def __init__(self, folder):
        self.pem = os.path.join(folder, "release-key.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.pem],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.pem, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        assert len(der) == 91
        self.public_b64 = base64.b64encode(der).decode()

    def sign(self, code, version, platform, sha256):
        text = f"nv-release-v1\n{code}\n{version}\n{platform}\n{sha256}\n".encode()
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.pem], input=text, check=True,
                             capture_output=True).stdout
        return base64.b64encode(der_to_raw(der)).decode()


def der_to_raw(der):
    """r || s of a DER ECDSA signature, each 32 bytes."""
    assert der[0] == 0x30
    pos = 2
    parts = []
    for _ in range(2):
        assert der[pos] == 0x02
        size = der[pos + 1]
        value = der[pos + 2:pos + 2 + size].lstrip(b"\0")
        parts.append(value.rjust(32, b"\0"))
        pos += 2 + size
    return parts[0] + parts[1]


def server_script(keys=(), download_host="", package_ceiling=None, lock_wait=None, limits=None):
    """The server script as the program sends it: the release keys and the maker's download host
    written into their lines; with `package_ceiling`, the most bytes it takes of an upload lowered
    to that many (a test of the ceiling then needs no real gigabytes); with `lock_wait`, the seconds
    it waits for another run's lock (a test of a held lock then waits less); with `limits`, its time
    limits on the login user's side ({"NVI_UPLOAD_SECONDS": 3, ...}) lowered the same way. Only root
    puts the script in place, so only the test's world, never the login user, lowers them."""
    with open(SERVER) as f:
        text = f.read()
    for name, value in [("NVI_RELEASE_KEYS", " ".join(keys)), ("NVI_DOWNLOAD_HOST", download_host)]:
        line = "\n%s=''\n" % name
        assert line in text
        text = text.replace(line, "\n%s='%s'\n" % (name, value))
    if package_ceiling is not None:
        text, count = re.subn(r"\nNVI_MAX_PACKAGE_BYTES=[0-9]+\n", "\nNVI_MAX_PACKAGE_BYTES=%d\n" % package_ceiling,
                              text)
        assert count == 1
    if lock_wait is not None:
        text, count = re.subn(r"\nNVI_LOCK_WAIT_SECONDS=[0-9]+\n", "\nNVI_LOCK_WAIT_SECONDS=%d\n" % lock_wait, text)
        assert count == 1
    for name, value in (limits or {}).items():
        text, count = re.subn(r"\n%s=[0-9]+\n" % name, "\n%s=%d\n" % (name, value), text)
        assert count == 1, name
    return text


def protocol(out):
    """The "@nvi " lines of an output, without the prefix."""
    return [line[5:] for line in out.splitlines() if line.startswith("@nvi ")]


class World(Places):
    """One test's server. Folders persist across the runs of one test."""

    def __init__(self, test):
        self.test = test
        tmp = tempfile.mkdtemp(prefix="nv-scripts-")
        test.addCleanup(shutil.rmtree, tmp, True)
        super().__init__(tmp)
        self.add(Account.home, 0o750, Account.uid)
        self.keys = []
        self.download_host = ""
        self.package_ceiling = None
        self.lock_wait = None
        self.limits = {}
        self.started = []
        self.user_path = "/usr/local/bin:/usr/bin:/bin"

    def read(self, place):
        with open(self.path(place), "rb") as f:
            return f.read().decode(errors="replace")

    def exists(self, place):
        return os.path.lexists(self.path(place))

    def switch(self, name):
        """Turns on a test switch of the stand-ins (in /var/lib/nvtest) or of the core (/var/lib/norvale)."""
        self.write(name, "")

    def mount(self, source, target):
        self.extra_mounts.append((source, target))

    def sudo_rule(self, text):
        self.write("/etc/sudoers.d/nvtest", text.replace("USER", Account.name) + "\n", 0o440)

    def without_program(self, name):
        """A PATH folder of every program in /usr/bin but `name` (for a user's run)."""
        folder = os.path.join(self.tmp, "bin-without-" + name)
        os.mkdir(folder)
        for entry in os.listdir("/usr/bin"):
            if entry != name:
                os.symlink(os.path.join("/usr/bin", entry), os.path.join(folder, entry))
        os.chmod(self.tmp, 0o755)
        self.user_path = folder

    def run(self, argv, stdin=b"", as_user=False, timeout=120, stdout=subprocess.PIPE):
        result = run_within(self.command(argv, as_user), stdin, stdout, timeout)
        # Runs this world started in the background and not yet waited for are no leftovers.
        started = {process.pid for process in self.started if process.returncode is None}
        self.test.assertEqual(left_running(besides=started), [], "processes of the run outlived it")
        return result

    def start(self, argv, as_user=False, stdout=subprocess.PIPE, **popen):
        """Starts `argv` inside this world and returns at once (its input is empty unless `popen` says
        otherwise); the caller waits for it, and then checks left_running."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stderr", subprocess.PIPE)
        process = subprocess.Popen(self.command(argv, as_user), stdout=stdout, **popen)
        self.started.append(process)
        return process

    def command(self, argv, as_user=False):
        """The command line that runs `argv` inside this world, as root or as the login user."""
        setup = self.mount_lines()
        setup.append("cd /")
        if as_user:
            setup.append(f'exec runuser -u {Account.name} -- env -i HOME={Account.home} USER={Account.name} '
                         'LOGNAME=' + Account.name + ' PATH=' + self.user_path + ' "$@"')
        else:
            setup.append('exec env -i HOME=/root USER=root LOGNAME=root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin "$@"')
        return ["unshare", "-m", "--propagation", "private", "bash", "-c", "\n".join(setup), "world"] + argv

    def server(self, verb, *options, answers=None, home=None, as_user=False, inherited=None):
        """The server script run as root the way the bootstrap runs it (bash on a received copy);
        with `inherited`, a place open on descriptor 7 that it gets from whatever started it."""
        script = self.write("/var/tmp/received/server.sh",
                            server_script(self.keys, self.download_host, self.package_ceiling, self.lock_wait,
                                          self.limits), 0o600)
        args = ["bash", "/var/tmp/received/server.sh", verb] + list(options)
        if inherited is not None:
            args = ["bash", "-c", 'exec 7<"$0" && exec "$@"', inherited] + args
        if home is not None:
            args += ["--user-home", home]
        writer = None
        if answers is not None:
            # As the bootstrap makes it: the login user's fifo in a folder of the login user's.
            folder = os.path.join(self.tmp, "work")
            os.makedirs(folder, 0o700, exist_ok=True)
            os.chown(folder, Account.uid, -1)
            os.chmod(self.tmp, 0o711)
            fifo = os.path.join(folder, "answers")
            if os.path.exists(fifo):
                os.unlink(fifo)
            os.mkfifo(fifo, 0o600)
            os.chown(fifo, Account.uid, -1)
            args += ["--answers", fifo]
            writer = FifoWriter(fifo, answers)
        del script
        self.writer = writer
        result = self.run(args, as_user=as_user)
        if writer:
            writer.stop()
        return Run(result)

    def upload(self, data, name="nv-core-linux.tar.gz", mode=0o600, owner=None):
        folder = os.path.join(self.path(Account.home), ".norvale-upload")
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, Account.uid, -1)
        os.chmod(folder, 0o700)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.chown(path, Account.uid if owner is None else owner, -1)
        return path


def run_within(argv, stdin, stdout, timeout):
    """subprocess.run, except that a run still going at `timeout` is ended with every process below
    it, which may hold its output open, before the test fails: a stuck run fails its test instead of
    holding the whole group until ctest ends it."""
    with subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE) as process:
        try:
            out, err = process.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            for pid in [process.pid] + descendants(process.pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            out, err = process.communicate()
            raise AssertionError("%s still ran after %d s\n--- out\n%s--- err\n%s" % (
                argv[-1], timeout, (out or b"").decode(errors="replace"), err.decode(errors="replace")))
    return subprocess.CompletedProcess(argv, process.returncode, out, err)


def left_running(wait=10, besides=()):
    """The processes a run left behind, each as "pid uid command line" (they are ended then). This
    program takes in whatever its runs leave when their parent ends (a subreaper), so a process of
    a run that outlived the run is one of its children, beside those it started itself and still
    waits for (`besides`) and the account's keeper. It waits for their ends (pidfds) up to `wait`
    seconds."""
    besides = set(besides) | ({Account.keeper.pid} if Account.keeper else set())
    deadline = time.monotonic() + wait
    while True:
        left = {}
        for pid in own_children():
            if pid in besides:
                continue
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    continue
                left[pid] = os.pidfd_open(pid)
            except (ChildProcessError, ProcessLookupError):
                continue
        remaining = deadline - time.monotonic()
        if left and remaining > 0:
            # An end sends the loop round again; so does a while, since a process below one of them
            # that its parent leaves becomes a child of this program without an end to wait for.
            poll = select.poll()
            for fd in left.values():
                poll.register(fd, select.POLLIN)
            poll.poll(min(remaining, 0.5) * 1000)
        for fd in left.values():
            os.close(fd)
        if not left or remaining <= 0:
            break
    described = []
    for pid in left:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            described.append("%d uid %d %s" % (pid, os.stat("/proc/%d" % pid).st_uid, command))
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass
    return described


def descendants(pid):
    """The processes below `pid`, at any depth."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                    children = [int(child) for child in f.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def program_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode(errors="replace")
    except OSError:
        return ""


def own_children():
    children = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/children" % task) as f:
                children += [int(pid) for pid in f.read().split()]
        except OSError:
            pass
    return children


class FifoWriter:
    """Writes the answers into the fifo once the script opens it, then closes it."""

    def __init__(self, fifo, lines):
        self.fifo = fifo
        self.lines = lines
        self.written = 0
        self.thread = threading.Thread(target=self._write, daemon=True)
        self.thread.start()

    def _write(self):
        # Counts what the reader took: the bytes written when it stopped reading.
        try:
            fd = os.open(self.fifo, os.O_WRONLY)
        except OSError:
            return
        try:
            for line in self.lines:
                data = memoryview((line + "\n").encode())
                while data:
                    count = os.write(fd, data[:65536])
                    self.written += count
                    data = data[count:]
        except OSError:
            pass
        finally:
            os.close(fd)

    def stop(self):
        # Unblocks a writer whose fifo was never opened.
        try:
            fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass
        self.thread.join(5)


class Run:
    def __init__(self, result):
        self.code = result.returncode
        self.out = result.stdout.decode(errors="replace") if result.stdout is not None else ""
        self.err = result.stderr.decode(errors="replace")
        self.lines = protocol(self.out)

    def __repr__(self):
        return f"exit {self.code}\n--- out\n{self.out}--- err\n{self.err}"


class WorldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if Account.name is None:
            Account.make()

    def setUp(self):
        self.world = World(self)


def main():
    ensure_root()
    if os.environ.get("NV_SCRIPTS_NAMESPACE") != "1":
        # The whole run in a mount namespace of its own: a mount a test makes never outlives it.
        os.environ["NV_SCRIPTS_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)
    # Whatever a run leaves behind when its parent ends becomes a child of this program, where
    # left_running finds it.
    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("this program cannot take in what its runs leave (prctl)")
    try:
        program = unittest.main(module="__main__", verbosity=2, exit=False)
        # Whatever any run left behind has come here by now: the tests leave nothing running.
        left = left_running()
    finally:
        Account.remove()
    if left:
        print("processes left after the tests:\n  " + "\n  ".join(left), file=sys.stderr)
    sys.exit(0 if program.result.wasSuccessful() and not left else 1)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)

#!/usr/bin/env python3
"""A disposable Linux server for the installer's scripts: the folders the scripts change, the
stand-ins for what a test machine lacks, and the test core package. Two users share it:

- the script tests (scripts_world.py), which run each case as root in a mount namespace of their own;
- the ssh double (testing/ssh_relay), whose world account logs in over a real sshd and lands, for
  every session, in a mount namespace where the same folders of one world are bound in, so that an
  install, an activation, a status read, the data door and an uninstall in separate sessions all
  see one persistent server.

The world is a folder holding one folder per place (/etc/sudoers.d, /etc/systemd/system, /var/lib,
/var/tmp, /opt, /usr/local/bin, and /tmp for an ssh account), a processor description bound over /proc/cpuinfo, and a
tmpfs on /run that says systemd runs. /usr/local/bin comes first on the server script's PATH and
holds systemctl and journalctl for nv-core.service; the test core package installs a core whose
tool keeps its state in /var/lib/norvale, and the stand-ins keep theirs (and their switches) in
/var/lib/nvtest.

As a program (as root): `server_world.py account WORLD USER` makes the world of an ssh account in
the new, empty folder WORLD: the places, the account's sudo rule inside the world, and the two
programs its sessions go through (WORLD/shell, its login shell, and WORLD/enter, which the shell runs
through sudo); `server_world.py reset WORLD USER` puts that world back as it was made (a session
that runs meanwhile loses its footing); `server_world.py package FILE` writes the test core package.
"""

import hashlib
import io
import os
import pwd
import secrets
import shlex
import shutil
import sys
import tarfile

SYSTEMCTL = r"""#!/bin/bash
# systemctl as the server script uses it, for nv-core.service only.
state=/var/lib/nvtest
mkdir -p "$state"
echo "$*" >>"$state/systemctl.calls"
case "$1" in
--version) echo "systemd 252 (252.30-1~deb12u2)"; echo "+PAM +AUDIT" ;;
is-active) [ -f "$state/active" ] ;;
start)
    if [ -f /etc/systemd/system/nv-core.service ] && [ ! -f "$state/start-fails" ]; then
        touch "$state/active"
    else
        echo "Job for nv-core.service failed because the control process exited with error code." >&2
        exit 1
    fi ;;
stop) rm -f "$state/active" ;;
*) exit 0 ;;
esac
"""

JOURNALCTL = r"""#!/bin/bash
echo "$*" >>/var/lib/nvtest/journalctl.calls
for i in 1 2 3 4 5 6 7 8; do echo "core log line $i"; done
"""

# The server of an ssh world has no way out: its own download fails and the program uploads.
CURL = r"""#!/bin/bash
echo "$*" >>/var/lib/nvtest/curl.calls
echo "curl: (7) Failed to connect: this test server has no way out" >&2
exit 7
"""

# The core's tool. Its state lives in /var/lib/norvale: "mode" (new, locked, activated) and the
# test's switches (chip, unreachable, old, silent, bad-statement).
NV_CORE = r"""#!/bin/bash
s=/var/lib/norvale
mode=$(cat "$s/mode" 2>/dev/null || echo new)
if [ ! -f /var/lib/nvtest/active ] || [ -f "$s/silent" ]; then
    echo "nv-core: the core does not answer (is it running?)"
    exit 1
fi
case "$1" in
status)
    keys=password
    [ -f "$s/chip" ] && keys=chip
    case "$mode" in
    new) echo "locked: no activation password chosen yet" ;;
    locked) if [ "$keys" = chip ]; then echo "locked: the chip does not open the keys"; else echo "locked: type the activation password"; fi ;;
    activated) echo "activated: since a moment" ;;
    esac
    echo "keys held by: $keys"
    ;;
activate)
    [ "$#" = 1 ] || exit 9
    if [ -f "$s/unreachable" ]; then echo "Activation password: the core cannot be reached"; exit 3; fi
    if [ "$mode" = new ]; then
        IFS= read -r a; IFS= read -r b
        if [ "$a" = "$b" ] && [ "${#a}" -ge 16 ]; then
            printf '%s' "$a" >"$s/password"; echo activated >"$s/mode"
            echo "Choose the activation password: Type it again: The core is activated."
            exit 0
        fi
        echo "Choose the activation password: Type it again: The two passwords differ or are too short."
        exit 1
    fi
    IFS= read -r a
    if [ "$a" = "$(cat "$s/password")" ]; then
        echo activated >"$s/mode"; echo "Activation password: The core is activated."; exit 0
    fi
    echo "Activation password: That is not the activation password."
    exit 1
    ;;
rename)
    IFS= read -r name
    printf '%s\n' "$name" >"$s/name"
    echo "The core is now called $name."
    ;;
data-door)
    shift
    printf '%s\n' "$@" >"$s/door"
    if [ -f "$s/old" ]; then echo "Usage:"; echo "nv-core activate"; exit 2; fi
    echo "The data door is set."
    ;;
register-statement)
    printf '%s\n' "$2" >"$s/nonce"
    if [ -f "$s/bad-statement" ]; then echo "c2lnbmVk-bad"; exit 0; fi
    # Its statement for the nonce as the program reads it (Base64 of JSON), signed the way the API
    # double checks a test core's signature.
    printf '{"workstationId":"%s","coreKey":"core-key-1","relayKey":"relay-key-1","dataKey":"data-key-1",'\
'"keyProtection":"password","platform":"linux-x64","hostName":"nv-test-server","nonce":"%s",'\
'"signature":"signature-of-%s"}' "$(cat /var/lib/norvale/workstation.id)" "$2" "$2" | base64 -w 0
    echo
    ;;
*) exit 9 ;;
esac
"""

INSTALL_DAEMON = r"""#!/bin/bash
if [ "$1" = --uninstall ]; then
    if [ -f /var/lib/nvtest/uninstall-fails ]; then echo "Stopping..."; echo "the core would not stop"; exit 1; fi
    rm -f /etc/systemd/system/nv-core.service /usr/local/bin/nv-core
    [ "${2-}" = --purge ] && rm -rf /var/lib/norvale
    echo "The core service was removed."
    exit 0
fi
[ "$1" = --executable ] || exit 2
if [ -f /var/lib/nvtest/install-fails ]; then echo "Installing the core service..."; echo "the service account could not be made"; exit 1; fi
install -m 0755 "$2" /usr/local/bin/nv-core
printf '[Unit]\nDescription=Norvale core\n[Service]\nExecStart=/usr/local/bin/nv-core run\n' >/etc/systemd/system/nv-core.service
mkdir -p /var/lib/norvale
[ -f /var/lib/norvale/workstation.id ] || echo "ws-4711_ab" >/var/lib/norvale/workstation.id
echo "The core service was installed (umask $(umask))."
"""

# A processor with every feature the core needs, whatever this machine has.
CPUINFO = "processor\t: 0\nflags\t\t: fpu sse2 avx2 bmi1 bmi2 fma movbe f16c abm\n"

# The places a world replaces, with their modes (all root's).
PLACES = [
    ("/etc/sudoers.d", 0o755),
    ("/etc/systemd/system", 0o755),
    ("/var/lib", 0o755),
    ("/var/tmp", 0o1777),
    ("/opt", 0o755),
    ("/usr/local/bin", 0o755),
]


def core_package(padding=0, members=None, prologue=""):
    """The test core package (gzip tar) as bytes; `padding` random bytes make install-daemon.sh big;
    `prologue` is bash that its install-daemon.sh runs first."""
    files = {
        "Norvale.Brenvik.Core.Daemon": NV_CORE,
        "install-daemon.sh": INSTALL_DAEMON.replace("#!/bin/bash\n", "#!/bin/bash\n" + prologue, 1)
        + "".join("# " + secrets.token_hex(32) + "\n" for _ in range(padding // 66)),
        "uninstall-daemon.sh": "#!/bin/bash\nexit 0\n",
        "nv-core.service": "[Unit]\nDescription=Norvale core\n",
    }
    if members is not None:
        files = {k: v for k, v in files.items() if k in members}
    return tar_gz(files)


def tar_gz(files):
    """A gzip tar of the given {name: text} members, as bytes."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz") as tar:
        for name, text in files.items():
            raw = text.encode()
            info = tarfile.TarInfo(name)
            info.size = len(raw)
            info.mode = 0o644
            info.uid = 1234
            tar.addfile(info, io.BytesIO(raw))
    return data.getvalue()


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


class Places:
    """The folders of one world (made by root) and how a namespace binds them in."""

    def __init__(self, tmp, places=PLACES, stand_ins=None):
        self.tmp = tmp
        self.places = {}
        for place, mode in places:
            self.add(place, mode, 0)
        self.cpuinfo = os.path.join(tmp, "cpuinfo")
        with open(self.cpuinfo, "w") as f:
            f.write(CPUINFO)
        self.extra_mounts = [(self.cpuinfo, "/proc/cpuinfo")]
        self.systemd = True
        stand_ins = stand_ins or {"systemctl": SYSTEMCTL, "journalctl": JOURNALCTL}
        for name, text in stand_ins.items():
            self.write("/usr/local/bin/" + name, text, 0o755)
        os.makedirs(self.path("/var/lib/nvtest"))

    def add(self, place, mode, owner):
        folder = os.path.join(self.tmp, "mnt" + place.replace("/", "_"))
        os.mkdir(folder)
        os.chmod(folder, mode)
        os.chown(folder, owner, owner if owner == 0 else -1)
        self.places[place] = folder

    def path(self, place):
        """The folder of this world that stands at `place` inside it."""
        for root, folder in sorted(self.places.items(), key=lambda kv: -len(kv[0])):
            if place == root or place.startswith(root + "/"):
                return folder + place[len(root):]
        raise ValueError(place)

    def write(self, place, text, mode=0o644, owner=None):
        path = self.path(place)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, -1)
        return path

    def mount_lines(self):
        """Bash lines that bind the world in; they run as root in a fresh mount namespace."""
        lines = ["set -e"]
        for place, folder in self.places.items():
            lines.append(f"mount --rbind {shlex.quote(folder)} {shlex.quote(place)}")
        lines.append("mount -t tmpfs -o mode=0755 nv-run /run")
        if self.systemd:
            lines.append("mkdir -p /run/systemd/system")
        for source, target in self.extra_mounts:
            lines.append(f"mount --bind {shlex.quote(source)} {shlex.quote(target)}")
        return lines


def make_account_world(world, user):
    """The world of the ssh account `user` in the new folder `world` (root's, 0755): see the top."""
    entry = pwd.getpwnam(user)
    os.chmod(world, 0o755)
    places = Places(world, PLACES, {"systemctl": SYSTEMCTL, "journalctl": JOURNALCTL, "curl": CURL})
    # /tmp too is the world's; bound last, since the world itself lies in this machine's /tmp.
    tmp = os.path.join(world, "mnt_tmp")
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)
    places.extra_mounts.append((tmp, "/tmp"))
    # Inside the world the account becomes root with its own password, as an administrator does.
    # Its file is read before the installer's own rule ("norvale"), as /etc/sudoers is on a server.
    places.write("/etc/sudoers.d/10-" + user, f"{user} ALL=(root) ALL\n", 0o440)
    # The account's command, as sshd hands it to the login shell ("-c COMMAND", or nothing for an
    # interactive login), runs as the account, with its own groups and a plain environment.
    as_user = ("exec setpriv --reuid={uid} --regid={gid} --init-groups -- env -i HOME={home} USER={user} "
               "LOGNAME={user} SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin /bin/bash \"$@\"").format(
                   uid=entry.pw_uid, gid=entry.pw_gid, home=shlex.quote(entry.pw_dir), user=user)
    setup = "\n".join(places.mount_lines() + [f"cd {shlex.quote(entry.pw_dir)}", as_user])
    enter = os.path.join(world, "enter")
    with open(enter, "w") as f:
        f.write("#!/bin/bash\n# Runs as root through sudo: a mount namespace of its own with the world bound in,\n"
                "# then the account's command as the account.\n"
                f"exec unshare -m --propagation private /bin/bash -c {shlex.quote(setup)} world \"$@\"\n")
    os.chmod(enter, 0o755)
    shell = os.path.join(world, "shell")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\nexec sudo -n -- {shlex.quote(enter)} \"$@\"\n")
    os.chmod(shell, 0o755)
    return shell, enter


def reset_account_world(world, user):
    """Puts the world of the ssh account back as make_account_world made it."""
    for entry in os.listdir(world):
        path = os.path.join(world, entry)
        if entry.startswith("mnt_") and os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif entry in ("cpuinfo", "enter", "shell"):
            os.unlink(path)
    make_account_world(world, user)


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("account", "reset"):
        (make_account_world if sys.argv[1] == "account" else reset_account_world)(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "package":
        with open(sys.argv[2], "wb") as f:
            f.write(core_package())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

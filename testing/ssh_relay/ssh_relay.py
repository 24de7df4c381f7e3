#!/usr/bin/env python3
"""The Linux half of the ssh doubles: a real sshd on a loopback port and a relay for ssh, scp and ssh-keygen.

Under Wine a Windows program cannot start a Linux program with pipes, so the test prefix gets a small
Windows program (nv-ssh-relay.exe, copied as System32\\OpenSSH\\ssh.exe, scp.exe and ssh-keygen.exe)
that forwards its arguments, standard input, output, error and exit code over a loopback socket to
this relay, which runs Debian's OpenSSH tools. When a tool asks for a secret it starts this file's
askpass half, which asks the Windows side to run the program's own askpass mode exactly as ssh would.

The sshd has its own host key and configuration and lets two test accounts in (made here, each with
a password drawn for this run); it takes passwords and keys, and scp over SFTP. The first account
logs in to this machine itself. The second, the world account, lands in a server world
(linux/scripts/server_world.py): every session of it runs in a mount namespace of its own where one
world's folders stand at the places the installer's scripts change, with systemd, the core's tool
and a server without a way out played by stand-ins, so that an install, an activation, a status
read, the data door and an uninstall in separate sessions see one persistent server.
Writes {"sshPort", "relayPort", "user", "password", "hostKeyType", "hostKey", "worldUser",
"worldPassword", "worldPackage"} as JSON to --ports-file once both listen ("worldPackage" is the path
of the test core package that server installs). Needs root, or sudo without a password (to run sshd
and make the accounts).

Frames on the relay socket: one type byte, a 4-byte big-endian length, the data.
  Windows -> relay: first a JSON request {"program", "args", "askpass", "cwd"}; then
    I data (standard input), i (its end), A code:4 + bytes (an askpass answer)
  relay -> Windows: O data (standard output), E data (standard error), P prompt (askpass wanted),
    X code:4 (the tool's exit code; the last frame)
"""

import argparse
import json
import os
import secrets
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_WORLD = os.path.join(HERE, "..", "..", "linux", "scripts", "server_world.py")
sys.path.insert(0, os.path.dirname(SERVER_WORLD))
import server_world  # noqa: E402 (found beside the installer's scripts)

# Making the account and running sshd need root; as another user (CI may run so) they go through
# sudo, as scripts/setup.sh does for its packages.
SUDO = [] if os.geteuid() == 0 else ["sudo", "-n"]

# Each run has an account of its own, so that runs side by side on one machine do not change each
# other's password; it is deleted again when the relay stops.
USER = "nvssh-" + secrets.token_hex(4)


def send_frame(sock, lock, kind, data=b""):
    with lock:
        sock.sendall(kind + struct.pack(">I", len(data)) + data)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def read_frame(sock):
    head = read_exact(sock, 5)
    size = struct.unpack(">I", head[1:])[0]
    return head[:1], read_exact(sock, size) if size else b""


# The account may become root with its password (sudo), as the installer's login users do, so
# that server sessions run the installer's server script for real. The rule goes with the account.
SUDOERS = "/etc/sudoers.d/" + USER


def make_account(password):
    subprocess.run(SUDO + ["useradd", "--create-home", "--shell", "/bin/bash", USER], check=True)
    subprocess.run(SUDO + ["chpasswd"], input=f"{USER}:{password}\n".encode(), check=True)
    put_sudo_rule(SUDOERS, f"{USER} ALL=(root) ALL\n")


def put_sudo_rule(path, text):
    rule = subprocess.run(SUDO + ["mktemp", "/etc/sudoers.d/.nv-ssh-double.XXXXXX"], check=True,
                          capture_output=True, text=True).stdout.strip()
    subprocess.run(SUDO + ["tee", rule], input=text.encode(), capture_output=True, check=True)
    subprocess.run(SUDO + ["chmod", "0440", rule], check=True)
    if subprocess.run(SUDO + ["visudo", "-c", "-q", "-f", rule], capture_output=True).returncode == 0:
        subprocess.run(SUDO + ["mv", "-f", rule, path], check=True)
    else:
        subprocess.run(SUDO + ["rm", "-f", rule])


# The world account: its login shell takes each session into the world through a root-owned
# helper that the account may run through sudo without a password; in the world it becomes root
# with its password, as on a server. The world's folders (root's, under /tmp) and the rule go when
# the relay stops.
WORLD_USER = "nvsrv-" + secrets.token_hex(4)
WORLD_SUDOERS = "/etc/sudoers.d/" + WORLD_USER
WORLD = None  # its folder, once made


def make_world_account(password):
    world = subprocess.run(SUDO + ["mktemp", "-d", "/tmp/nv-ssh-world-XXXXXX"], check=True, capture_output=True,
                           text=True).stdout.strip()
    subprocess.run(SUDO + ["chmod", "0755", world], check=True)
    subprocess.run(SUDO + ["useradd", "--create-home", "--shell", world + "/shell", WORLD_USER], check=True)
    subprocess.run(SUDO + ["chpasswd"], input=f"{WORLD_USER}:{password}\n".encode(), check=True)
    subprocess.run(SUDO + [sys.executable, "-B", SERVER_WORLD, "account", world, WORLD_USER], check=True)
    enter = world + "/enter"
    put_sudo_rule(WORLD_SUDOERS, f"Defaults!{enter} !use_pty, !syslog\n{WORLD_USER} ALL=(root) NOPASSWD: {enter}\n")
    return world


def start_sshd(state_dir, port):
    host_key = os.path.join(state_dir, "host_ed25519")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key], check=True)
    config = os.path.join(state_dir, "sshd_config")
    with open(config, "w") as f:
        f.write(f"""ListenAddress 127.0.0.1:{port}
HostKey {host_key}
PidFile {state_dir}/sshd.pid
AllowUsers {USER} {WORLD_USER}
PermitRootLogin no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
UsePAM no
PermitEmptyPasswords no
X11Forwarding no
AllowAgentForwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
""")
    subprocess.run(SUDO + ["mkdir", "-p", "/run/sshd"], check=True)
    proc = subprocess.Popen(SUDO + ["/usr/sbin/sshd", "-D", "-e", "-f", config],
                            stdout=open(os.path.join(state_dir, "sshd.log"), "wb"), stderr=subprocess.STDOUT)
    with open(host_key + ".pub") as f:
        return proc, f.read().split()[:2]


def ssh_option_path(arg, name):
    """The file an ssh option names (as "Name=value"), read as ssh reads it, or None."""
    if not arg.startswith(name):
        return None
    try:
        words = shlex.split(arg[len(name):])
    except ValueError:
        return None
    return words[0].replace("%%", "%") if len(words) == 1 else None


class Session:
    """One tool run for one Windows relay client."""

    def __init__(self, conn, state_dir):
        self.conn = conn
        self.lock = threading.Lock()
        self.state_dir = state_dir
        self.answers = {}
        self.answer_ready = threading.Condition()
        self.next_ask = 0
        self.answer_count = 0

    def run(self):
        kind, data = read_frame(self.conn)
        request = json.loads(data)
        if request["program"] == "nv-world-reset":
            # A test that is about to use the server world puts it back as it was made first, so
            # that what an earlier, failed attempt left there does not change its road.
            done = subprocess.run(SUDO + [sys.executable, "-B", SERVER_WORLD, "reset", WORLD, WORLD_USER],
                                  capture_output=True)
            send_frame(self.conn, self.lock, b"E", done.stderr)
            send_frame(self.conn, self.lock, b"X", struct.pack(">i", done.returncode))
            return
        tool = {"ssh": "ssh", "scp": "scp", "ssh-keygen": "ssh-keygen"}[request["program"]]
        args = request["args"]
        for i, a in enumerate(args):
            # Windows keeps private keys to their owner with an access list; OpenSSH on Linux
            # insists on file modes instead.
            key = a if i > 0 and args[i - 1] in ("-i", "-f") else ssh_option_path(a, "IdentityFile=")
            if key and os.path.isfile(key):
                os.chmod(key, 0o600)
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.state_dir, "home")}
        os.makedirs(env["HOME"], exist_ok=True)
        ask_socket = None
        if request.get("askpass"):
            ask_path = os.path.join(self.state_dir, "ask-" + secrets.token_hex(8))
            ask_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            ask_socket.bind(ask_path)
            ask_socket.listen(4)
            threading.Thread(target=self.serve_askpass, args=(ask_socket,), daemon=True).start()
            env.update({"SSH_ASKPASS": os.path.abspath(__file__), "SSH_ASKPASS_REQUIRE": "force",
                        "NV_SSH_RELAY_ASK": ask_path})
        cwd = request.get("cwd") or None
        if cwd and not os.path.isdir(cwd):
            cwd = None
        proc = subprocess.Popen([tool] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=cwd, start_new_session=True)
        pumps = [threading.Thread(target=self.pump, args=(proc.stdout, b"O"), daemon=True),
                 threading.Thread(target=self.pump, args=(proc.stderr, b"E"), daemon=True)]
        for p in pumps:
            p.start()
        reader = threading.Thread(target=self.read_client, args=(proc,), daemon=True)
        reader.start()
        code = proc.wait()
        for p in pumps:
            p.join()
        if ask_socket:
            ask_socket.close()
        send_frame(self.conn, self.lock, b"X", struct.pack(">i", code if code >= 0 else 255))

    def pump(self, stream, kind):
        while True:
            data = stream.read1(65536)
            if not data:
                return
            try:
                send_frame(self.conn, self.lock, kind, data)
            except OSError:
                return

    def read_client(self, proc):
        try:
            while True:
                kind, data = read_frame(self.conn)
                if kind == b"I":
                    proc.stdin.write(data)
                    proc.stdin.flush()
                elif kind == b"i":
                    proc.stdin.close()
                elif kind == b"A":
                    with self.answer_ready:
                        self.answers[self.answer_count] = data
                        self.answer_count += 1
                        self.answer_ready.notify_all()
        except (EOFError, OSError, ValueError):
            # The Windows side went away (its job ended it): the tool goes too.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass

    def serve_askpass(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            prompt = client.recv(4096)
            with self.answer_ready:
                index = self.next_ask
                self.next_ask += 1
            send_frame(self.conn, self.lock, b"P", prompt)
            with self.answer_ready:
                self.answer_ready.wait_for(lambda: index in self.answers, timeout=60)
                answer = self.answers.pop(index, struct.pack(">i", 1))
            client.sendall(answer)
            client.close()


def askpass_main():
    """Started by ssh as SSH_ASKPASS: asks the Windows side and prints its answer."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.environ["NV_SSH_RELAY_ASK"])
    s.sendall((sys.argv[1] if len(sys.argv) > 1 else "").encode())
    data = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        data += piece
    code = struct.unpack(">i", data[:4])[0] if len(data) >= 4 else 1
    sys.stdout.buffer.write(data[4:])
    sys.stdout.flush()
    sys.exit(code)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ports-file", required=True)
    args = parser.parse_args()
    state_dir = tempfile.mkdtemp(prefix="nv-ssh-double-")
    os.chmod(state_dir, 0o755)
    made = {}

    def stop(*_):
        if "sshd" in made:
            made["sshd"].terminate()
        subprocess.run(SUDO + ["rm", "-f", SUDOERS], capture_output=True)
        subprocess.run(SUDO + ["userdel", "--remove", "--force", USER], capture_output=True)
        subprocess.run(SUDO + ["rm", "-f", WORLD_SUDOERS], capture_output=True)
        subprocess.run(SUDO + ["userdel", "--remove", "--force", WORLD_USER], capture_output=True)
        if "world" in made:
            subprocess.run(SUDO + ["rm", "-rf", "--one-file-system", made["world"]], capture_output=True)
        shutil.rmtree(state_dir, ignore_errors=True)
        os._exit(0)

    try:
        password = "pw-" + secrets.token_hex(12)
        make_account(password)
        world_password = "pw-" + secrets.token_hex(12)
        made["world"] = make_world_account(world_password)
        global WORLD
        WORLD = made["world"]
        package = os.path.join(state_dir, "nv-core-test.tar.gz")
        with open(package, "wb") as f:
            f.write(server_world.core_package())
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        ssh_port = probe.getsockname()[1]
        probe.close()
        made["sshd"], host_key = start_sshd(state_dir, ssh_port)
        relay = socket.socket()
        relay.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        relay.bind(("127.0.0.1", 0))
        relay.listen(64)
    except (OSError, subprocess.CalledProcessError) as e:
        # Whatever was made so far goes again.
        print("the ssh double could not be set up:", repr(e), file=sys.stderr)
        stop()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    for _ in range(100):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", ssh_port)) == 0:
                break
        threading.Event().wait(0.05)
    ports = {"sshPort": ssh_port, "relayPort": relay.getsockname()[1], "user": USER, "password": password,
             "hostKeyType": host_key[0], "hostKey": host_key[1], "worldUser": WORLD_USER,
             "worldPassword": world_password, "worldPackage": package}
    temp = args.ports_file + ".new"
    with open(temp, "w") as f:
        json.dump(ports, f)
    os.replace(temp, args.ports_file)
    while True:
        conn, _ = relay.accept()
        threading.Thread(target=lambda c=conn: serve(c, state_dir), daemon=True).start()


def serve(conn, state_dir):
    try:
        Session(conn, state_dir).run()
    except (EOFError, OSError, KeyError, ValueError) as e:
        print("relay session ended:", repr(e), file=sys.stderr)
    finally:
        conn.close()


if __name__ == "__main__":
    if os.environ.get("NV_SSH_RELAY_ASK") and "--ports-file" not in sys.argv:
        askpass_main()
    else:
        main()

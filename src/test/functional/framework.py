"""End-to-end test framework: real tovalined processes driven over JSON-RPC.

Python 3 standard library only. Each test file is named test_<topic>.py,
defines unittest.TestCase subclasses of TovalineTestCase and ends with
``framework.main()``; CMake registers every such file in CTest for both
builds, passing the binaries in the environment:

    TOVALINED                  path of tovalined (else build/release/...)
    TOVALINE_QT                path of tovaline-qt (else build/release/...)
    TOVALINE_TESTTOOL          path of tovaline-testtool
    TOVALINE_FUNCTIONAL_CACHE  directory for the imported fixture chain
    TOVALINE_SANITIZED         set under the sanitizers: timeouts grow 5x

Isolation: every node has its own directory (data directory, HOME, working
directory, stdout/stderr files) below the test's temporary root, its own
free loopback ports for RPC and peers, its credentials in its
"tovaline.conf", and runs on the test network with DNS seeding, UPnP,
discovery and listening off (``listen=True`` binds 127.0.0.1 only). A node
never dials anything outside the machine.

Ports: a port is chosen free, but another process may take it before the
node binds it. When a node could not bind one of its ports (it ended with
"Address already in use", or serves RPC on ::1 but not on 127.0.0.1), the
waits below (wait_for_rpc, wait_started, wait_for_log) start it again with
the same arguments on fresh ports (its configuration and any argument naming
an old port are rewritten), up to PORT_ATTEMPTS starts.

API
---
TovalineTestCase (unittest.TestCase)
    self.root                     temporary directory of the test (removed
                                  after a passing test, kept otherwise)
    self.new_node(name="node0", conf=None, listen=False) -> TestNode
    self.fixture_node(name, conf=None, listen=False, chain=None)
                                  a TestNode whose data directory is a copy
                                  of the imported fixture chain (or of the
                                  block file `chain`; not started)
    self.funded_fixture_node(name="node0")
                                  a started fixture node, its import done,
                                  whose wallet holds the fixture key (label
                                  "miner") that every fixture coinbase pays
    tearDown kills (SIGKILL) every process the test started, foreground
    nodes and "-daemon" children alike.

TestNode
    .datadir, .netdir (the testnet3 sub-directory), .home, .rpc_port, .port,
    .rpc_user, .rpc_password, .conf_path, .pid_file, .stdout_path, .stderr_path
    .settings                     the "tovaline.conf" settings as last written
    write_conf(settings)          writes "tovaline.conf" anew from a dict
    start(*args, wait_rpc=True, timeout=None)   foreground start; waits
                                  until RPC "help" answers and start-up is
                                  done unless wait_rpc is false (then
                                  wait_for_log / wait_started as needed)
    port_restarts                 how often a taken port made it start again
    wait_started(timeout=None)    waits for the end of start-up in debug.log:
                                  a stop requested before it makes the node
                                  exit with 1, as start-up then fails
    start_daemon(*args, timeout=None) -> CompletedProcess of the "-daemon"
                                  parent; the child's pid (from the pid file)
                                  is tracked for teardown
    rpc(method, *params, timeout=None) -> result; raises RPCError(code, message)
    rpc_raw(body_bytes, headers=None) -> (http status, body bytes)
    wait_for_rpc(timeout=None)    polls "help"; fails if the process ended
    cli(*args, timeout=None) -> CompletedProcess (text): tovalined as the
                                  command-line client of this node
    run(*args, timeout=None) -> CompletedProcess: a one-shot tovalined on this
                                  data directory (help, bad options ...)
    stop(timeout=None) -> exit code: RPC "stop", then waits
    terminate(timeout=None) -> exit code: SIGTERM, then waits
    kill() -> None: SIGKILL, then reaps
    wait(timeout=None) -> exit code; raises TimeoutError
    is_running() -> bool
    pid -> int or None (foreground process or tracked daemon child)
    debug_log() -> str; log_size() -> int
    wait_for_log(pattern, timeout=None, since=None) -> re.Match: a regular
                                  expression searched in debug.log from byte
                                  offset `since` (default: where the log
                                  ended when the node was last started)
    stdout_text(), stderr_text()
    chainstate() -> dict {"height", "tip", "hashCoinSet", ...} of the STOPPED
                                  directory, read by tovaline-testtool

Module functions
    free_port() -> int            a currently free loopback TCP port
    closed_port() -> (socket, int) a loopback port nothing listens on,
                                  reserved while the socket stays open
    run_in_network_namespace()    re-executes the test file as root in a
                                  network namespace of its own with lo up
                                  (returns there); skips the file otherwise
    scaled(seconds) -> float      a timeout scaled for the sanitizers
    fixture() -> dict             data/fixture-chain.json: "height", "tip",
                                  "hashCoinSet", "blockCount", "keys"
                                  (secrets and addresses of the test keys)
    FIXTURE_CHAIN                 path of data/fixture-chain.dat: block
                                  records of the test network (bootstrap form)
    fixture_datadir(chain=None) -> path  the imported fixture data directory
                                  in the cache (built once per block file,
                                  atomically; copy it, do not start a node on it)
    LONG_CHAIN, FORK_CHAIN, FILTERED_BLOCK  further block files of data/
                                  (make_fixtures.py rebuilds them)
    spends(kind="spends") -> list data/fixture-spends.json: unmined spends
                                  on the fixture chain, each of the one
                                  before ("independent": of separate coins)
    testtool(*args) -> dict       runs tovaline-testtool, parses its JSON
    main()                        unittest.main with verbose output
"""

import base64
import hashlib
import http.client
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FIXTURE_CHAIN = os.path.join(HERE, "data", "fixture-chain.dat")
FIXTURE_JSON = os.path.join(HERE, "data", "fixture-chain.json")
LONG_CHAIN = os.path.join(HERE, "data", "long-chain.dat")
FORK_CHAIN = os.path.join(HERE, "data", "fork-chain.dat")
SPENDS_JSON = os.path.join(HERE, "data", "fixture-spends.json")
FILTERED_BLOCK = os.path.join(HERE, "data", "filtered-block.dat")

TIMEOUT = 60.0


def _binary(variable, name):
    path = os.environ.get(variable)
    if path:
        return path
    return os.path.join(SOURCE_ROOT, "build", "release", name)


TOVALINED = _binary("TOVALINED", "tovalined")
TOVALINE_QT = _binary("TOVALINE_QT", "tovaline-qt")
TOVALINE_QT_TESTS = _binary("TOVALINE_QT_TESTS", "tovaline-qt-tests")
TESTTOOL = _binary("TOVALINE_TESTTOOL", "tovaline-testtool")


def scaled(seconds):
    return seconds * (5 if os.environ.get("TOVALINE_SANITIZED") else 1)


def wait_until(condition, seconds, what):
    """Polls condition until it gives a true value, which it returns; fails
    naming what after the (scaled) seconds."""
    deadline = time.time() + scaled(seconds)
    while time.time() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s" % what)


def rss_kib(pid):
    """The resident size of a process in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


_ports_given = set()


def free_port():
    """A loopback TCP port that is free now and not handed out before by
    this process."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
        if port not in _ports_given:
            _ports_given.add(port)
            return port
    raise RuntimeError("no free port")


def closed_port():
    """A loopback port that refuses connections: bound, never listening,
    so no other process can take it while the socket is open."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock, sock.getsockname()[1]


NETNS_FLAG = "TOVALINE_IN_NETNS"


def run_in_network_namespace():
    """Call first thing in a test file whose nodes need ports of their own
    choosing (such as the defaults): the file runs again inside "unshare -n",
    where nothing else binds a port."""
    if os.environ.get(NETNS_FLAG) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
        env = dict(os.environ, **{NETNS_FLAG: "1"})
        script = os.path.abspath(sys.modules["__main__"].__file__)
        os.execvpe("unshare", ["unshare", "-n", sys.executable, script] + sys.argv[1:], env)
    print("skipped: needs root, unshare and ip for a network namespace")
    sys.exit(0)


# Starts of one node before a taken port counts as a failure.
PORT_ATTEMPTS = 5


# Local addresses of listening sockets in /proc/net/tcp{,6} that 127.0.0.1
# reaches, and the one of ::1.
_IPV4_REACHABLE = {"0100007F", "00000000", "0" * 32}
_IPV6_LOOPBACK = "0" * 24 + "01000000"


def _listeners(port):
    """{local address (hex as /proc shows it): socket inodes} listening at port."""
    found = {}
    for table_path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table_path) as table:
                next(table)
                for line in table:
                    fields = line.split()
                    address, _, hex_port = fields[1].partition(":")
                    if fields[3] == "0A" and int(hex_port, 16) == port:
                        found.setdefault(address, set()).add(fields[9])
        except OSError:
            pass
    return found


def _socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


class RPCError(Exception):
    def __init__(self, code, message):
        super().__init__("RPC error %s: %s" % (code, message))
        self.code = code
        self.message = message


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie still answers kill(); it is gone for our purposes.
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def testtool(*args):
    done = subprocess.run([TESTTOOL] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=scaled(120))
    if done.returncode != 0:
        raise RuntimeError("tovaline-testtool %s failed: %s" % (args, done.stderr))
    return json.loads(done.stdout)


def fixture():
    with open(FIXTURE_JSON) as file:
        return json.load(file)


def spends(kind="spends"):
    """"spends" (a chain, each spending the one before) or "independent"."""
    with open(SPENDS_JSON) as file:
        return json.load(file)[kind]


class TestNode:
    def __init__(self, root, name, conf=None, listen=False):
        self.dir = os.path.join(root, name)
        self.datadir = os.path.join(self.dir, "data")
        self.netdir = os.path.join(self.datadir, "testnet3")
        self.home = os.path.join(self.dir, "home")
        for path in (self.datadir, self.home):
            os.makedirs(path, exist_ok=True)
        self.rpc_port = free_port()
        self.port = free_port()
        self.rpc_user = "tester"
        self.rpc_password = secrets.token_hex(16)
        self.conf_path = os.path.join(self.datadir, "tovaline.conf")
        self.pid_file = os.path.join(self.netdir, "tovalined.pid")
        self.stdout_path = os.path.join(self.dir, "stdout.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.process = None
        self.daemon_pid = None
        self.tracked_pids = set()
        self.log_start = 0
        self.stderr_start = 0
        self.port_restarts = 0
        self._relaunch = None  # starts the node again as it was last started,
        self._relaunch_args = []  # with these arguments
        self._daemon_stderr = ""  # of the last "-daemon" parent
        settings = {
            "testnet": "1",
            "rpcuser": self.rpc_user,
            "rpcpassword": self.rpc_password,
            "rpcport": str(self.rpc_port),
            "rpcconnect": "127.0.0.1",
            "port": str(self.port),
            "dnsseed": "0",
            "upnp": "0",
            "discover": "0",
            "listen": "1" if listen else "0",
        }
        if listen:
            settings["bind"] = "127.0.0.1:%d" % self.port
        settings.update(conf or {})
        self.write_conf(settings)

    # -- configuration and files

    def write_conf(self, settings):
        self.settings = dict(settings)
        with open(self.conf_path, "w") as file:
            for key, value in settings.items():
                file.write("%s=%s\n" % (key, value))

    def env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        return env

    def debug_log(self):
        try:
            with open(os.path.join(self.netdir, "debug.log"), errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def log_size(self):
        try:
            return os.path.getsize(os.path.join(self.netdir, "debug.log"))
        except FileNotFoundError:
            return 0

    def wait_for_log(self, pattern, timeout=None, since=None):
        if since is None:
            since = self.log_start
        deadline = time.time() + scaled(timeout or TIMEOUT)
        regex = re.compile(pattern)
        while time.time() < deadline:
            found = regex.search(self.debug_log()[since:])
            if found:
                return found
            if not self.is_running():
                found = regex.search(self.debug_log()[since:])
                if found:
                    return found
                if self._restart_if_port_taken():
                    since = self.log_start
                    continue
                raise AssertionError("node ended before the log showed %r; stderr: %s" %
                                     (pattern, self.stderr_text()))
            time.sleep(0.05)
        raise TimeoutError("debug.log never showed %r" % pattern)

    def stdout_text(self):
        return _read_text(self.stdout_path)

    def stderr_text(self):
        return _read_text(self.stderr_path)

    # -- processes

    program = TOVALINED

    def base_args(self):
        return [self.program, "-datadir=%s" % self.datadir]

    def start(self, *args, wait_rpc=True, timeout=None, pass_fds=()):
        """pass_fds: descriptors the node inherits at their numbers."""
        assert not self.is_running(), "node already running"
        self._launch(args, pass_fds)
        self._relaunch = lambda new_args: self._launch(new_args, pass_fds)
        self._relaunch_args = list(args)
        if wait_rpc:
            self.wait_for_rpc(timeout)
            self.wait_started(timeout)
        return self

    def _launch(self, args, pass_fds=()):
        self.daemon_pid = None
        self.log_start = self.log_size()
        self.stderr_start = _file_size(self.stderr_path)
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.process = subprocess.Popen(self.base_args() + list(args), stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, cwd=self.dir, env=self.env(),
                                            pass_fds=pass_fds)
        self.tracked_pids.add(self.process.pid)

    def wait_started(self, timeout=None):
        while True:
            self.wait_for_log(r"init message: Done loading", timeout)
            # RPC listens before start-up ends: a port it could not bind shows by now.
            if not self._restart_if_port_taken(assume_taken=self._rpc_only_on_ipv6()):
                return

    def start_daemon(self, *args, timeout=None):
        assert not self.is_running(), "node already running"
        done = self._launch_daemon(args, timeout)
        self._relaunch = lambda new_args: self._launch_daemon(new_args, timeout)
        self._relaunch_args = list(args)
        return done

    def _launch_daemon(self, args, timeout=None):
        self.process = None
        self.log_start = self.log_size()
        self.stderr_start = 0
        done = subprocess.run(self.base_args() + ["-daemon"] + list(args), capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, cwd=self.dir, env=self.env(),
                              timeout=scaled(timeout or TIMEOUT))
        self._daemon_stderr = done.stderr
        self.daemon_pid = None
        if os.path.exists(self.pid_file):
            self.daemon_pid = int(_read_text(self.pid_file).strip())
            self.tracked_pids.add(self.daemon_pid)
        return done

    # -- ports another process took

    def _rpc_listening_addresses(self):
        """Local addresses (as /proc shows them) of the node's RPC listeners."""
        pid = self.pid
        if pid is None:
            return set()
        owned = _socket_inodes(pid)
        return {address for address, inodes in _listeners(self.rpc_port).items() if inodes & owned}

    def _rpc_reachable(self):
        return bool(self._rpc_listening_addresses() & _IPV4_REACHABLE)

    def _rpc_only_on_ipv6(self):
        """The node listens for RPC on ::1 but, still half a second later, not
        on 127.0.0.1: the IPv4 bind, right after the IPv6 one, failed."""
        for _ in range(2):
            addresses = self._rpc_listening_addresses()
            if _IPV6_LOOPBACK not in addresses or addresses & _IPV4_REACHABLE or not self.is_running():
                return False
            time.sleep(0.25)
        return True

    def _bind_failed(self):
        """Whether the last run reported one of this node's ports in use."""
        output = self.debug_log()[self.log_start:] + _read_text(self.stderr_path)[self.stderr_start:]
        if self.process is None:
            output += self._daemon_stderr
        ports = "(?:%d|%d)" % (self.port, self.rpc_port)
        return bool(re.search(r"Unable to bind to \S*:%s on this computer\. Tovaline is probably already running"
                              % ports, output) or
                    re.search(r"setting up the RPC port %s for listening on IPv[46][^\n]*Address already in use"
                              % ports, output))

    def _restart_if_port_taken(self, assume_taken=False):
        """When the node could not bind its ports, starts it again on fresh
        ones; whether it did."""
        if self._relaunch is None or not (assume_taken or self._bind_failed()):
            return False
        if self.port_restarts + 1 >= PORT_ATTEMPTS:
            raise AssertionError("%s: its ports were taken %d times" % (self.dir, PORT_ATTEMPTS))
        self.kill()
        old_ports = (self.port, self.rpc_port)
        self.port, self.rpc_port = free_port(), free_port()
        self.port_restarts += 1
        sys.stderr.write("%s: port %d or %d was taken; starting again on %d and %d\n" %
                         (self.dir, old_ports[0], old_ports[1], self.port, self.rpc_port))

        def renumbered(text):
            for old, new in zip(old_ports, (self.port, self.rpc_port)):
                text = re.sub(r"(?<=[:=])%d\b" % old, str(new), text)
            return text

        settings = {key: renumbered("%s=%s" % (key, value)).split("=", 1)[1]
                    for key, value in self.settings.items()}
        self.write_conf(settings)
        self._relaunch_args = [renumbered(arg) for arg in self._relaunch_args]
        self._relaunch(self._relaunch_args)
        return True

    def run(self, *args, timeout=None, env=None):
        return subprocess.run(self.base_args() + list(args), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, cwd=self.dir, env=env or self.env(),
                              timeout=scaled(timeout or TIMEOUT))

    def cli(self, *args, timeout=None):
        return self.run(*args, timeout=timeout)

    @property
    def pid(self):
        if self.process is not None:
            return self.process.pid
        return self.daemon_pid

    def is_running(self):
        if self.process is not None:
            return self.process.poll() is None
        return self.daemon_pid is not None and _pid_alive(self.daemon_pid)

    def wait(self, timeout=None):
        """The exit code (None for a daemon child, which is not ours to reap)."""
        deadline = time.time() + scaled(timeout or TIMEOUT)
        if self.process is not None:
            try:
                return self.process.wait(max(0.0, deadline - time.time()))
            except subprocess.TimeoutExpired:
                raise TimeoutError("tovalined did not end in time")
        while self.daemon_pid is not None and _pid_alive(self.daemon_pid):
            if time.time() > deadline:
                raise TimeoutError("tovalined daemon did not end in time")
            time.sleep(0.05)
        return None

    def terminate(self, timeout=None):
        os.kill(self.pid, signal.SIGTERM)
        return self.wait(timeout)

    def stop(self, timeout=None):
        self.rpc("stop")
        return self.wait(timeout)

    def kill(self):
        pid = self.pid
        if pid is not None and self.is_running():
            os.kill(pid, signal.SIGKILL)
        if self.process is not None:
            self.process.wait()
        else:
            self.wait()

    def kill_all(self):
        for pid in self.tracked_pids:
            if _pid_alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if self.process is not None:
            try:
                self.process.wait(scaled(30))
            except subprocess.TimeoutExpired:
                pass

    # -- JSON-RPC

    def rpc_raw(self, body, headers=None, timeout=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=scaled(timeout or TIMEOUT))
        try:
            auth = base64.b64encode(("%s:%s" % (self.rpc_user, self.rpc_password)).encode()).decode()
            all_headers = {"Authorization": "Basic " + auth, "Content-Type": "application/json"}
            all_headers.update(headers or {})
            connection.request("POST", "/", body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def rpc(self, method, *params, timeout=None):
        body = json.dumps({"jsonrpc": "1.0", "id": 1, "method": method, "params": list(params)})
        _, reply = self.rpc_raw(body.encode(), timeout=timeout)
        answer = json.loads(reply)
        if answer.get("error"):
            raise RPCError(answer["error"].get("code"), answer["error"].get("message"))
        return answer["result"]

    def wait_for_rpc(self, timeout=None):
        deadline = time.time() + scaled(timeout or TIMEOUT)
        while time.time() < deadline:
            if not self.is_running():
                if self._restart_if_port_taken():
                    continue
                raise AssertionError("tovalined ended during start-up; stderr: %s" % self.stderr_text())
            if not self._rpc_reachable():
                # Not listening yet, or 127.0.0.1 went to another process.
                if self._rpc_only_on_ipv6():
                    self._restart_if_port_taken(assume_taken=True)
                time.sleep(0.05)
                continue
            try:
                self.rpc("help", timeout=5)
                return
            except (OSError, http.client.HTTPException, ValueError):
                time.sleep(0.05)
            except RPCError as error:
                if error.code != -28:  # still warming up
                    return
                time.sleep(0.05)
        raise TimeoutError("RPC never answered")

    # -- stored state

    def chainstate(self):
        assert not self.is_running(), "chainstate reads a stopped directory"
        return testtool("chainstate", "-datadir=%s" % self.datadir, "-testnet")


def _file_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


class XServer:
    """A private X server (Xvfb picks a free display and tells it on a pipe;
    no TCP), with openbox when windows need focus. close() ends both."""

    def __init__(self, root, window_manager=True, tray=False):
        read_end, write_end = os.pipe()
        self.processes = []
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                      "-screen", "0", "1280x1024x24"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=root)
        self.processes.append(self.xvfb)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        if window_manager:
            self.processes.append(subprocess.Popen(["openbox"], env=self.env(dict(os.environ)),
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=root))
        if tray:
            self.processes.append(subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                                    "request", "--height", "24", "--SetDockType", "true",
                                                    "--transparent", "false"], env=self.env(dict(os.environ)),
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=root))

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        if os.environ.get("TOVALINE_SANITIZED"):
            # The X platform plugin is unloaded before the leak check, so what
            # its libraries keep until exit cannot be told from ours by name:
            # the GUI tests check our leaks in process, where it stays loaded.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return env

    def xdotool(self, *args, timeout=30):
        return subprocess.run(["xdotool"] + list(args), env=self.env(os.environ), capture_output=True,
                              text=True, timeout=scaled(timeout))

    def wait_window(self, name, timeout=None):
        """The id of the first visible window whose title matches `name`."""
        deadline = time.time() + scaled(timeout or TIMEOUT)
        while time.time() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", name)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.1)
        raise TimeoutError("no window named %r" % name)

    def press(self, window, keys):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", keys)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()


class QtNode(TestNode):
    """tovaline-qt on a data directory like a TestNode's, shown on `xserver`;
    RPC served with "-server"."""

    program = TOVALINE_QT

    def __init__(self, root, name, xserver, conf=None, listen=False):
        settings = {"server": "1"}
        settings.update(conf or {})
        super().__init__(root, name, conf=settings, listen=listen)
        self.xserver = xserver

    def env(self):
        return self.xserver.env(super().env())


def _read_text(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


# -- fixture chain

# Names the layout of a cached fixture directory, so a cache built by an
# older framework is never reused.
FIXTURE_LAYOUT = "nowallet"


def _cache_root():
    return os.environ.get("TOVALINE_FUNCTIONAL_CACHE") or os.path.join(SOURCE_ROOT, "build", "functional-cache")


def _fixture_key(chain):
    with open(chain, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()[:16]


def fixture_datadir(chain=None):
    """The data directory of a stopped node that imported the fixture chain
    (or another block file of data/), built once per file and shared by
    every test (copy it)."""
    chain = chain or FIXTURE_CHAIN
    target = os.path.join(_cache_root(), "fixture-%s-%s" % (FIXTURE_LAYOUT, _fixture_key(chain)))
    if os.path.isdir(target):
        return target
    os.makedirs(_cache_root(), exist_ok=True)
    build_root = tempfile.mkdtemp(prefix="build-", dir=_cache_root())
    try:
        node = _import_chain(build_root, chain)
        state = node.chainstate()
        expected = fixture()
        if chain == FIXTURE_CHAIN and (state["tip"] != expected["tip"] or
                                       state["hashCoinSet"] != expected["hashCoinSet"]):
            raise RuntimeError("the imported fixture chain differs: %s" % state)
        # Each copy makes a wallet of its own: shared keys would let one node
        # sign for another.
        for name in ("debug.log", "tovalined.pid", ".lock", "wallet.dat", "db.log"):
            path = os.path.join(node.netdir, name)
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(os.path.join(node.netdir, "database"), ignore_errors=True)
        os.remove(node.conf_path)
        try:
            os.rename(node.datadir, target)
        except OSError:
            if not os.path.isdir(target):  # another test won the race
                raise
    finally:
        shutil.rmtree(build_root, ignore_errors=True)
    return target


def _import_chain(build_root, chain):
    """A stopped node that imported chain."""
    node = TestNode(build_root, "importer")
    node.start("-loadblock=%s" % chain, wait_rpc=False)
    try:
        node.wait_for_log(r"Loaded \d+ blocks from external file", timeout=300)
        node.wait_started()
        code = node.terminate()
        if code != 0:
            raise RuntimeError("the importing node ended with %s" % code)
        return node
    finally:
        node.kill_all()


def copy_fixture_into(node, chain=None):
    shutil.copytree(os.path.join(fixture_datadir(chain), "testnet3"), node.netdir, dirs_exist_ok=True)


# -- test cases

class TovalineTestCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tovaline-functional-")
        self.nodes = []
        self.peers = []  # test peers (anything with close()) closed at teardown

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        for node in self.nodes:
            node.kill_all()
        if _test_failed(self):
            for node in self.nodes:
                sys.stderr.write("--- %s debug.log (tail):\n%s\n--- stderr:\n%s\n" %
                                 (node.dir, node.debug_log()[-3000:], node.stderr_text()[-2000:]))
            sys.stderr.write("kept test directory %s\n" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def new_node(self, name="node0", conf=None, listen=False):
        node = TestNode(self.root, name, conf=conf, listen=listen)
        self.nodes.append(node)
        return node

    def fixture_node(self, name="node0", conf=None, listen=False, chain=None):
        node = self.new_node(name, conf=conf, listen=listen)
        copy_fixture_into(node, chain)
        return node

    def x_server(self, window_manager=True, tray=False):
        server = XServer(self.root, window_manager, tray)
        self.addCleanup(server.close)
        return server

    def qt_fixture_node(self, xserver, name="qt0", conf=None, listen=False):
        node = QtNode(self.root, name, xserver, conf=conf, listen=listen)
        self.nodes.append(node)
        copy_fixture_into(node)
        return node

    def funded_fixture_node(self, name="node0"):
        node = self.fixture_node(name)
        node.start()
        node.wait_for_log(r"Block import finished")
        node.rpc("importprivkey", fixture()["keys"][0]["secret"], "miner")
        return node


def _test_failed(case):
    outcome = getattr(case, "_outcome", None)
    result = getattr(outcome, "result", None)
    if result is None:
        return False
    for test, _ in list(getattr(result, "failures", [])) + list(getattr(result, "errors", [])):
        if test is case:
            return True
    return False


def main():
    unittest.main(verbosity=2)

"""Peer connections of a real tovalined on loopback: the inbound limit of
"-maxconnections" and bounded memory for peers that announce large
messages and fall silent."""

import hashlib
import os
import resource
import socket
import struct
import time

import framework
from framework import TovalineTestCase, rss_kib

TEST_MESSAGE_START = bytes.fromhex("c2e3cbfa")


def header(command, size):
    """A message header announcing size payload bytes (checksum 0)."""
    return TEST_MESSAGE_START + command.ljust(12, b"\0") + struct.pack("<II", size, 0)


def message(command, payload):
    """A framed message with its real checksum."""
    checksum = hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    return TEST_MESSAGE_START + command.ljust(12, b"\0") + struct.pack("<I", len(payload)) + checksum + payload


def socket_descriptors(pid):
    """The node's descriptor number of each of its TCP sockets, by (local port, remote port)."""
    inodes = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except FileNotFoundError:
            continue
        if target.startswith("socket:["):
            inodes[target[8:-1]] = int(name)
    descriptors = {}
    with open("/proc/%d/net/tcp" % pid) as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, remote, inode = fields[1], fields[2], fields[9]
            if inode in inodes:
                descriptors[(int(local.split(":")[1], 16), int(remote.split(":")[1], 16))] = inodes[inode]
    return descriptors


def closed_by_peer(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except (socket.timeout, BlockingIOError):
        return False
    except ConnectionResetError:
        return True


class Connections(TovalineTestCase):
    def connect(self, node):
        sock = socket.create_connection(("127.0.0.1", node.port), timeout=framework.scaled(5))
        self.sockets.append(sock)
        return sock

    def setUp(self):
        super().setUp()
        self.sockets = []

    def tearDown(self):
        for sock in self.sockets:
            sock.close()
        super().tearDown()

    def test_inbound_limit_of_maxconnections(self):
        node = self.new_node(listen=True)
        node.start("-maxconnections=10")
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        kept = [self.connect(node) for _ in range(2)]
        node.wait_for_log(r"accepted connection 127\.0\.0\.1:%d" % kept[1].getsockname()[1])
        extra = self.connect(node)
        self.assertTrue(closed_by_peer(extra, framework.scaled(5)))
        for sock in kept:
            self.assertFalse(closed_by_peer(sock, 0.2))
        self.assertEqual(node.stop(), 0)

    def test_peer_sockets_above_1023_work_and_none_leak(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4096:
            self.skipTest("cannot raise the descriptor limit")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4096), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        # The node starts with every number up to 1100 taken, so its peer
        # sockets get higher ones.
        fillers = []
        while not fillers or fillers[-1] < 1100:
            fillers.append(os.open("/dev/null", os.O_RDONLY))
        node = self.new_node(listen=True)
        try:
            node.start("-maxconnections=40", pass_fds=fillers)
        finally:
            for fd in fillers:
                os.close(fd)
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        descriptors_before = len(os.listdir("/proc/%d/fd" % node.pid))
        socks = [self.connect(node) for _ in range(32)]
        deadline = time.time() + framework.scaled(10)
        while time.time() < deadline:
            descriptors = socket_descriptors(node.pid)
            if sum(1 for local, remote in descriptors if local == node.port and remote != 0) == 32:
                break
            time.sleep(0.1)
        self.assertTrue(all(descriptors.get((node.port, s.getsockname()[1]), 0) > 1023 for s in socks))
        # The node reads them: a message is counted, a wrong message start
        # closes the connection, the 33rd inbound peer is one too many.
        extra = self.connect(node)
        self.assertTrue(closed_by_peer(extra, framework.scaled(5)))
        ping = message(b"ping", b"\x01" * 8)
        for sock in socks[:31]:
            sock.sendall(ping)
        socks[31].sendall(b"\xff" * 24)
        self.assertTrue(closed_by_peer(socks[31], framework.scaled(5)))
        ports = {"127.0.0.1:%d" % sock.getsockname()[1] for sock in socks[:31]}
        deadline = time.time() + framework.scaled(10)
        while time.time() < deadline:
            received = {peer["addr"]: peer["bytesrecv"] for peer in node.rpc("getpeerinfo") if peer["addr"] in ports}
            if received == {port: len(ping) for port in ports}:
                break
            time.sleep(0.1)
        self.assertEqual(received, {port: len(ping) for port in ports})
        for sock in socks[:31]:
            self.assertFalse(closed_by_peer(sock, 0.01))
        # Closing every connection gives every descriptor back.
        for sock in self.sockets:
            sock.close()
        self.sockets = []
        deadline = time.time() + framework.scaled(10)
        while len(os.listdir("/proc/%d/fd" % node.pid)) > descriptors_before and time.time() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(len(os.listdir("/proc/%d/fd" % node.pid)), descriptors_before)
        self.assertEqual(node.stop(), 0)

    def test_silent_peers_announcing_large_messages_stay_cheap(self):
        node = self.new_node(listen=True)
        node.start()
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        time.sleep(0.5)
        before = rss_kib(node.pid)
        for _ in range(100):
            sock = self.connect(node)
            # The largest block a header may announce; more ends the connection.
            sock.sendall(header(b"block", 200000) + b"\x01" * 100)
        deadline = time.time() + framework.scaled(20)
        while node.debug_log().count("accepted connection") < 100 and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(node.debug_log().count("accepted connection"), 100)
        time.sleep(1)
        growth = rss_kib(node.pid) - before
        self.assertLess(growth, 16 * 1024, "RSS grew by %d KiB" % growth)
        for sock in self.sockets:
            self.assertFalse(closed_by_peer(sock, 0.01))
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

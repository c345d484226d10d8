"""Peer connections of a real tovalined on loopback: the inbound limit of
"-maxconnections" and bounded memory for peers that announce large
messages and fall silent."""

import socket
import struct
import time

import framework
from framework import TovalineTestCase

TEST_MESSAGE_START = bytes.fromhex("c2e3cbfa")


def header(command, size):
    """A message header announcing size payload bytes (checksum 0)."""
    return TEST_MESSAGE_START + command.ljust(12, b"\0") + struct.pack("<II", size, 0)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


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

    def test_silent_peers_announcing_large_messages_stay_cheap(self):
        node = self.new_node(listen=True)
        node.start()
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        time.sleep(0.5)
        before = rss_kib(node.pid)
        for _ in range(100):
            sock = self.connect(node)
            sock.sendall(header(b"block", 32 * 1024 * 1024) + b"\x01" * 100)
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

"""Bounded peer input of a real tovalined on loopback: a header announcing
more than its command can carry ends the connection before any payload is
kept, and a peer whose unprocessed input passes "-maxreceivebuffer" x 1000
bytes is disconnected, while RPC and well-behaved peers are served on."""

import os
import socket
import struct
import threading
import time

import framework
import testpeer
from framework import TovalineTestCase, rss_kib
from testpeer import TestPeer

TEST_MESSAGE_START = bytes.fromhex("c2e3cbfa")
MIB = 1024 * 1024
FLOOD_COMMANDS = [b"block", b"tx", b"inv", b"getdata", b"addr", b"getheaders", b"version", b"nosuchcmd"]


def header(command, size):
    """A message header announcing size payload bytes (checksum 0)."""
    return TEST_MESSAGE_START + command.ljust(12, b"\0") + struct.pack("<II", size, 0)


def flood(port, command, stop):
    """Announces 32 MiB and sends as fast as the node takes it, again and
    again: each connection is expected to be cut at its header."""
    chunk = b"\x01" * 65536
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                sock.sendall(header(command, 32 * MIB))
                while not stop.is_set():
                    sock.sendall(chunk)
        except OSError:
            time.sleep(0.05)


class PeerInputBounds(TovalineTestCase):
    def start_node(self, *args):
        node = self.new_node(listen=True)
        node.start(*args)
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        return node

    def test_hundred_flooding_peers_leave_memory_rpc_and_good_peers_alone(self):
        if os.environ.get("TOVALINE_SANITIZED"):
            # AddressSanitizer keeps freed memory resident in its quarantine
            # (256 MiB by default); the bound is about what the node holds.
            os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"
        node = self.start_node()
        good = TestPeer.connect(("127.0.0.1", node.port), timeout=framework.scaled(10))
        self.peers.append(good)
        good.handshake(timeout=framework.scaled(10))
        time.sleep(0.5)
        before = rss_kib(node.pid)
        stop = threading.Event()
        flooders = [threading.Thread(target=flood, args=(node.port, FLOOD_COMMANDS[i % len(FLOOD_COMMANDS)], stop),
                                     daemon=True) for i in range(100)]
        for thread in flooders:
            thread.start()
        try:
            peak, slowest_ping, slowest_rpc = 0, 0.0, 0.0
            deadline = time.time() + 15
            while time.time() < deadline:
                started = time.time()
                self.assertEqual(node.rpc("getblockcount", timeout=10), 0)
                slowest_rpc = max(slowest_rpc, time.time() - started)
                started = time.time()
                good.ping(timeout=framework.scaled(10))
                slowest_ping = max(slowest_ping, time.time() - started)
                peak = max(peak, rss_kib(node.pid) - before)
                time.sleep(0.2)
        finally:
            stop.set()
            for thread in flooders:
                thread.join(10)
        self.assertLess(peak, 100 * 1024, "RSS grew by %d KiB" % peak)
        self.assertLess(slowest_ping, framework.scaled(1.0))
        self.assertLess(slowest_rpc, framework.scaled(2.0))
        log = node.debug_log()
        for command, bound in ((b"block", 200000), (b"tx", 200000), (b"inv", 1800003), (b"getdata", 1800003),
                               (b"addr", 30003), (b"getheaders", 64039), (b"version", 344), (b"nosuchcmd", 200000)):
            self.assertIn("oversized message %s of 33554432 bytes (at most %d)" % (command.decode(), bound), log)
        # Loopback peers are not scored, only logged.
        self.assertIn("misbehaving (delta: 20)", log)
        good.ping()
        self.assertEqual(node.stop(), 0)

    def test_unfinished_input_over_the_receive_buffer_disconnects(self):
        node = self.start_node("-maxreceivebuffer=100")
        # A block of 150000 bytes is within its bound but not within the
        # 100000-byte buffer: the node cannot take it and closes.
        big = TestPeer.connect(("127.0.0.1", node.port), timeout=framework.scaled(10))
        self.peers.append(big)
        big.handshake(timeout=framework.scaled(10))
        big.ping()  # nothing else waits in its queue
        try:
            big.send_raw(header(b"block", 150000))
            for _ in range(150000 // 10000):
                big.send_raw(b"\x02" * 10000)
        except OSError:
            pass
        self.assertTrue(big.is_closed(framework.scaled(10)))
        node.wait_for_log(r"receive buffer of peer=\d+ over 100000 bytes, disconnecting")
        # Many small complete messages only pause reading: every one is answered.
        small = TestPeer.connect(("127.0.0.1", node.port), timeout=framework.scaled(10))
        self.peers.append(small)
        small.handshake(timeout=framework.scaled(10))
        pong = testpeer.frame("pong", testpeer.u64(0))
        for _ in range(3):
            small.send_raw(pong * 5000)
        small.ping(timeout=framework.scaled(20))
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

"""A real tovalined serving JSON-RPC: "help" over HTTP and from the
command-line client, credentials checked before a body is read, the "stop"
command, and restarts on the fixture chain."""

import base64
import os
import socket
import time

import framework
from framework import RPCError, TovalineTestCase, rss_kib


class RpcLifecycle(TovalineTestCase):
    def test_help_answers_and_stop_ends_the_node(self):
        node = self.new_node()
        node.start()
        self.assertIn("stop", node.rpc("help"))
        client = node.cli("help")
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertIn("stop", client.stdout)
        unknown = node.cli("nosuchmethod")
        self.assertEqual(unknown.returncode, 89)
        self.assertIn("error: ", unknown.stdout + unknown.stderr)
        with self.assertRaises(RPCError) as raised:
            node.rpc("nosuchmethod")
        self.assertEqual(raised.exception.code, -32601)
        self.assertEqual(node.stop(), 0)
        self.assertTrue(node.debug_log().endswith("Shutdown : done\n"))
        self.assertEqual(node.chainstate()["height"], 0)

    def test_wrong_credentials_are_refused(self):
        node = self.new_node()
        node.start()
        node.rpc_password = "wrong"
        status, _ = node.rpc_raw(b'{"method":"help","params":[],"id":1}')
        self.assertEqual(status, 401)
        self.assertEqual(node.terminate(), 0)

    def test_credentials_are_checked_before_the_body(self):
        # A short password: a wrong one is answered after the delay.
        node = self.new_node(conf={"rpcpassword": "short-password"})
        node.rpc_password = "short-password"
        node.start()
        time.sleep(0.5)
        before = rss_kib(node.pid)
        request = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   b"Content-Length: 33554432\r\n")
        wrong = b"Authorization: Basic " + base64.b64encode(b"tester:wrong") + b"\r\n"
        socks = []
        for n in range(20):
            sock = socket.create_connection(("127.0.0.1", node.rpc_port), timeout=framework.scaled(10))
            self.peers.append(sock)
            sock.sendall(request + (wrong if n % 2 else b"") + b"\r\n" + b"{" * 65536)
            socks.append((sock, time.time()))
        for n, (sock, sent_at) in enumerate(socks):
            reply = sock.recv(4096)
            self.assertTrue(reply.startswith(b"HTTP/1.0 401 "), reply[:80])
            if n % 2:
                self.assertGreaterEqual(time.time() - sent_at, 0.2)
        # What they send after the refusal is not kept.
        for sock, _ in socks:
            try:
                for _ in range(64):
                    sock.sendall(b"{" * 65536)
            except OSError:
                pass
        growth = rss_kib(node.pid) - before
        self.assertLess(growth, 16 * 1024, "RSS grew by %d KiB" % growth)
        self.assertEqual(node.rpc("getblockcount"), 0)
        self.assertEqual(node.stop(), 0)

    def test_restarts_keep_the_fixture_tip(self):
        expected = framework.fixture()
        node = self.fixture_node()
        for stop in (node.stop, node.terminate):
            node.start()
            node.wait_for_log(r"Block import finished")
            self.assertEqual(stop(), 0)
            state = node.chainstate()
            self.assertEqual(state["tip"], expected["tip"])
            self.assertEqual(state["hashCoinSet"], expected["hashCoinSet"])
        self.assertFalse(os.path.exists(node.pid_file))

    def test_daemon_stops_by_rpc(self):
        node = self.new_node()
        done = node.start_daemon()
        self.assertEqual(done.returncode, 0, done.stderr)
        node.wait_for_rpc()
        node.stop()
        self.assertFalse(os.path.exists(node.pid_file))
        self.assertTrue(node.debug_log().endswith("Shutdown : done\n"))


if __name__ == "__main__":
    framework.main()

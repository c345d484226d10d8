"""The framework's answer to a port that another process took between its
choice and the node's bind: the node is started again on fresh ports, with
its configuration and port arguments renumbered."""

import socket

import framework
from framework import TovalineTestCase


IPV4 = (socket.AF_INET, "127.0.0.1")
IPV6 = (socket.AF_INET6, "::1")


class TakenPorts(TovalineTestCase):
    def held_port(self, loopbacks, listen):
        """A port this test holds on every given loopback (bound, and
        listening with listen) until it ends."""
        for _ in range(50):
            socks = []
            try:
                port = 0
                for family, host in loopbacks:
                    sock = socket.socket(family, socket.SOCK_STREAM)
                    socks.append(sock)
                    sock.bind((host, port))
                    port = sock.getsockname()[1]
                    if listen:
                        sock.listen(1)
            except OSError:  # taken on the other loopback: another port
                for sock in socks:
                    sock.close()
                continue
            for sock in socks:
                self.addCleanup(sock.close)
            return port
        self.fail("no port could be held")

    def node_on(self, key, port):
        """A new node configured with port as its "rpcport" or "port"."""
        node = self.new_node()
        node.write_conf(dict(node.settings, **{key: str(port)}))
        if key == "rpcport":
            node.rpc_port = port
        else:
            node.port = port
        return node

    def assertRestartedOnFreshPorts(self, node, taken):
        self.assertGreaterEqual(node.port_restarts, 1)  # more when a fresh port is taken too
        self.assertNotIn(taken, (node.port, node.rpc_port))
        self.assertEqual(node.rpc("getblockcount"), 0)
        self.assertEqual(node.settings["rpcport"], str(node.rpc_port))
        done = node.cli("getblockcount")
        self.assertEqual((done.returncode, done.stdout), (0, "0\n"))
        node.stop()
        self.assertFalse(node.is_running())

    def test_rpc_port_taken_on_ipv4_loopback_only(self):
        # The node then listens on ::1 alone, where the tests do not look.
        taken = self.held_port([IPV4], listen=True)
        node = self.node_on("rpcport", taken)
        node.start()
        self.assertRestartedOnFreshPorts(node, taken)

    def test_rpc_port_taken_on_both_loopbacks(self):
        taken = self.held_port([IPV4, IPV6], listen=False)
        node = self.node_on("rpcport", taken)
        node.start(wait_rpc=False)
        node.wait_started()
        self.assertRestartedOnFreshPorts(node, taken)

    def test_peer_port_taken_is_renumbered_in_the_arguments(self):
        taken = self.held_port([IPV4], listen=True)
        node = self.node_on("port", taken)
        node.start("-listen=1", "-bind=127.0.0.1:%d" % taken)
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        self.assertEqual(node.settings["port"], str(node.port))
        self.assertRestartedOnFreshPorts(node, taken)

    def test_a_daemon_is_started_again_as_a_daemon(self):
        taken = self.held_port([IPV4, IPV6], listen=False)
        node = self.node_on("rpcport", taken)
        self.assertEqual(node.start_daemon().returncode, 0)
        node.wait_for_rpc()
        self.assertIsNone(node.process)
        self.assertRestartedOnFreshPorts(node, taken)

if __name__ == "__main__":
    framework.main()

"""The framework's answer to a port that another process took between its
choice and the node's bind: the node is started again on fresh ports, with
its configuration and port arguments renumbered."""

import socket

import framework
from framework import TovalineTestCase


class TakenPorts(TovalineTestCase):
    def hold(self, family, host, port, listen):
        sock = socket.socket(family, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind((host, port))
        if listen:
            sock.listen(1)

    def assertRestartedOnFreshPorts(self, node, taken):
        self.assertEqual(node.port_restarts, 1)
        self.assertNotIn(taken, (node.port, node.rpc_port))
        self.assertEqual(node.rpc("getblockcount"), 0)
        self.assertEqual(node.settings["rpcport"], str(node.rpc_port))
        done = node.cli("getblockcount")
        self.assertEqual((done.returncode, done.stdout), (0, "0\n"))
        node.stop()
        self.assertFalse(node.is_running())

    def test_rpc_port_taken_on_ipv4_loopback_only(self):
        # The node then listens on ::1 alone, where the tests do not look.
        node = self.new_node()
        taken = node.rpc_port
        self.hold(socket.AF_INET, "127.0.0.1", taken, listen=True)
        node.start()
        self.assertRestartedOnFreshPorts(node, taken)

    def test_rpc_port_taken_on_both_loopbacks(self):
        node = self.new_node()
        taken = node.rpc_port
        self.hold(socket.AF_INET, "127.0.0.1", taken, listen=False)
        self.hold(socket.AF_INET6, "::1", taken, listen=False)
        node.start(wait_rpc=False)
        node.wait_started()
        self.assertRestartedOnFreshPorts(node, taken)

    def test_peer_port_taken_is_renumbered_in_the_arguments(self):
        node = self.new_node()
        taken = node.port
        self.hold(socket.AF_INET, "127.0.0.1", taken, listen=True)
        node.start("-listen=1", "-bind=127.0.0.1:%d" % taken)
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        self.assertEqual(node.settings["port"], str(node.port))
        self.assertRestartedOnFreshPorts(node, taken)

    def test_a_daemon_is_started_again_as_a_daemon(self):
        node = self.new_node()
        taken = node.rpc_port
        self.hold(socket.AF_INET, "127.0.0.1", taken, listen=False)
        self.hold(socket.AF_INET6, "::1", taken, listen=False)
        self.assertEqual(node.start_daemon().returncode, 0)
        node.wait_for_rpc()
        self.assertIsNone(node.process)
        self.assertRestartedOnFreshPorts(node, taken)


if __name__ == "__main__":
    framework.main()

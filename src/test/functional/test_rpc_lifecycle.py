"""A real tovalined serving JSON-RPC: "help" over HTTP and from the
command-line client, the "stop" command, and restarts on the fixture chain."""

import os

import framework
from framework import RPCError, TovalineTestCase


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

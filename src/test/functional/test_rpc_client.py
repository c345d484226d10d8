"""The command-line client as a process: the network its default RPC port
follows, and exit statuses that never read as success.

The default ports are fixed, so the file runs in a network namespace of its
own ("unshare -n", as root), where a stand-in for a main-network node can
hold port 51338 next to a test-network node on 61338."""

import framework

if __name__ == "__main__":
    framework.run_in_network_namespace()

import http.server  # noqa: E402
import json  # noqa: E402
import threading  # noqa: E402

from framework import TovalineTestCase  # noqa: E402

MAIN_RPC_PORT = 51338
TEST_RPC_PORT = 61338


class ReplyServer:
    """Answers every JSON-RPC call with one canned reply object."""

    def __init__(self, port=0):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                body = json.dumps(owner.reply).encode()
                self.send_response(500 if owner.reply.get("error") else 200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.reply = {"result": None, "error": None, "id": 1}
        self.server = http.server.HTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ClientNetwork(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.main_node = ReplyServer(MAIN_RPC_PORT)
        self.peers.append(self.main_node)
        self.main_node.reply = {"result": "the main network's node", "error": None, "id": 1}

    def node_on_default_port(self, testnet_line):
        """A test-network node whose configuration names no RPC port."""
        node = self.new_node()
        settings = {key: value for key, value in node.settings.items() if key != "rpcport"}
        if not testnet_line:
            del settings["testnet"]
        node.write_conf(settings)
        node.rpc_port = TEST_RPC_PORT
        return node

    def test_testnet_option_picks_the_test_network_port(self):
        node = self.node_on_default_port(testnet_line=False)
        node.start("-testnet")
        done = node.cli("-testnet", "getblockcount")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "0\n", ""))
        # Without the option the client means the main network.
        done = node.cli("getblockcount")
        self.assertEqual((done.returncode, done.stdout), (0, "the main network's node\n"))
        self.assertEqual(node.stop(), 0)

    def test_testnet_in_the_configuration_file_picks_it_too(self):
        node = self.node_on_default_port(testnet_line=True)
        node.start()
        done = node.cli("getblockcount")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "0\n", ""))
        # "stop" reaches the test-network node, not the other one.
        done = node.cli("stop")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(node.wait(), 0)


class ExitStatus(TovalineTestCase):
    def test_error_codes_never_exit_0(self):
        server = ReplyServer()
        self.peers.append(server)
        node = self.new_node()
        client = ("-rpcport=%d" % server.port, "getinfo")
        cases = [
            (-32601, 89),  # as before: 32601 truncated to its low byte
            (-5, 5),
            (-256, 1),
            (256, 1),
            (65536, 1),
            (0, 1),
            (-2147483648, 1),
            (2147483647, 255),
            (4294967296 + 300, 44),
            (-9223372036854775808, 1),
        ]
        for code, status in cases:
            server.reply = {"result": None, "error": {"code": code, "message": "m"}, "id": 1}
            done = node.cli(*client)
            self.assertEqual(done.returncode, status, code)
            self.assertEqual(done.stderr, 'error: {"code":%d,"message":"m"}\n' % code)
        server.reply = {"result": "fine", "error": None, "id": 1}
        done = node.cli(*client)
        self.assertEqual((done.returncode, done.stdout), (0, "fine\n"))


if __name__ == "__main__":
    framework.main()

"""Peer commands of two real tovalined processes connected on loopback:
getconnectioncount and getpeerinfo on both ends, addnode add/remove/onetry
and getaddednodeinfo against the peer and a port nothing listens on."""

import time

import framework
from framework import RPCError, TovalineTestCase

PEER_KEYS = ["addr", "services", "lastsend", "lastrecv", "bytessent", "bytesrecv", "blocksrequested",
             "conntime", "version", "subver", "inbound", "startingheight", "banscore"]


def wait_until(predicate, what, timeout=30):
    deadline = time.time() + framework.scaled(timeout)
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class TwoNodes(TovalineTestCase):
    def assertFault(self, node, expected, method, *params):
        with self.assertRaises(RPCError) as raised:
            node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), expected)

    def handshaken(self, node):
        peers = node.rpc("getpeerinfo")
        return len(peers) == 1 and peers[0]["version"] == 70024

    def test_peers_and_added_nodes(self):
        height = framework.fixture()["height"]
        a = self.fixture_node("a", listen=True)
        a.start()
        a.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % a.port)
        b = self.new_node("b")
        b.start()
        peer = "127.0.0.1:%d" % a.port
        holder, closed_port = framework.closed_port()
        self.addCleanup(holder.close)
        closed = "127.0.0.1:%d" % closed_port

        self.assertEqual(b.rpc("getconnectioncount"), 0)
        self.assertEqual(b.rpc("getpeerinfo"), [])
        self.assertEqual(b.rpc("getaddednodeinfo", False), {})
        self.assertEqual(b.rpc("getaddednodeinfo", True), [])

        # A one-off connection to a closed port fails quietly.
        self.assertIsNone(b.rpc("addnode", closed, "onetry"))
        self.assertEqual(b.rpc("getconnectioncount"), 0)
        self.assertIsNone(b.rpc("addnode", peer, "onetry"))
        wait_until(lambda: self.handshaken(a) and self.handshaken(b), "the version handshake")
        self.assertEqual(a.rpc("getconnectioncount"), 1)
        self.assertEqual(b.rpc("getconnectioncount"), 1)
        self.assertEqual(b.rpc("getaddednodeinfo", False), {}, "onetry names are not listed")

        # The fresh node downloads the chain from its only peer, its sync node.
        wait_until(lambda: b.rpc("getblockcount") == height, "the chain download", timeout=120)
        [outbound] = b.rpc("getpeerinfo")
        [inbound] = a.rpc("getpeerinfo")
        self.assertEqual(list(outbound), PEER_KEYS + ["syncnode"])
        self.assertIs(outbound["syncnode"], True)
        self.assertEqual(list(inbound)[:len(PEER_KEYS)], PEER_KEYS)
        self.assertEqual((outbound["addr"], outbound["inbound"], outbound["version"]), (peer, False, 70024))
        self.assertEqual((inbound["inbound"], inbound["version"], inbound["startingheight"]), (True, 70024, 0))
        self.assertEqual(outbound["startingheight"], height)
        self.assertRegex(outbound["services"], r"^[0-9a-f]{8}$")
        self.assertEqual(int(outbound["services"], 16) & 1, 1, "a full node")
        self.assertEqual(len([p for p in (outbound, inbound) if "syncnode" in p]), 1)

        # The added-node list: the connected peer and a closed port.
        self.assertIsNone(b.rpc("addnode", peer, "add"))
        self.assertIsNone(b.rpc("addnode", closed, "add"))
        self.assertFault(b, (-23, "Error: Node already added"), "addnode", peer, "add")
        _, raw = b.rpc_raw(b'{"method":"getaddednodeinfo","params":[false],"id":1}')
        self.assertIn(('"result":{"addednode":"%s","addednode":"%s"}' % (peer, closed)).encode(), raw)
        self.assertEqual(b.rpc("getaddednodeinfo", True), [
            {"addednode": peer, "connected": True, "addresses": [{"address": peer, "connected": "outbound"}]},
            {"addednode": closed, "connected": False, "addresses": [{"address": closed, "connected": "false"}]},
        ])
        self.assertEqual(b.rpc("getaddednodeinfo", False, closed), {"addednode": closed})
        self.assertIsNone(b.rpc("addnode", closed, "remove"))
        self.assertFault(b, (-24, "Error: Node has not been added."), "addnode", closed, "remove")
        self.assertFault(b, (-24, "Error: Node has not been added."), "getaddednodeinfo", True, closed)
        self.assertEqual(b.rpc("getaddednodeinfo", False), {"addednode": peer})

        # On the listening side the peer's address is an inbound one.
        inbound_addr = inbound["addr"]
        self.assertIsNone(a.rpc("addnode", inbound_addr, "add"))
        self.assertEqual(a.rpc("getaddednodeinfo", True, inbound_addr), [
            {"addednode": inbound_addr, "connected": True,
             "addresses": [{"address": inbound_addr, "connected": "inbound"}]}])
        self.assertIsNone(a.rpc("addnode", inbound_addr, "remove"))

        self.assertEqual(b.rpc("getconnectioncount"), 1)
        self.assertEqual(a.stop(), 0)
        self.assertEqual(b.stop(), 0)


if __name__ == "__main__":
    framework.main()

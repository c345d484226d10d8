"""Misbehaviour scores and bans, seen from peers off loopback.

Loopback peers are never scored, so the test runs in a network namespace
of its own ("unshare -n", as root): lo carries 198.51.100.1 to .3, the node
listens on 198.51.100.1 and each test peer binds its source address. The
node tells a scored peer its points in a "misbehave" message."""

import framework

if __name__ == "__main__":
    framework.run_in_network_namespace()

import subprocess  # noqa: E402
import time  # noqa: E402

import testpeer  # noqa: E402
from framework import TovalineTestCase  # noqa: E402
from testpeer import TestPeer  # noqa: E402

ADDRESSES = ["198.51.100.%d" % n for n in (1, 2, 3)]
NODE_ADDRESS = ADDRESSES[0]


def set_up_namespace():
    for address in ADDRESSES:
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)


def misbehave_points(payload):
    return testpeer.Reader(payload).unpack("<i")


class Scoring(TovalineTestCase):
    @classmethod
    def setUpClass(cls):
        set_up_namespace()

    def start_node(self, *args):
        node = self.fixture_node(listen=True)
        node.start("-bind=%s:%d" % (NODE_ADDRESS, node.port), *args)
        node.wait_for_log(r"Bound to %s:%d" % (NODE_ADDRESS.replace(".", r"\."), node.port))
        return node

    def connect(self, node, source, handshake=True):
        peer = TestPeer.connect((NODE_ADDRESS, node.port), source=(source, 0), timeout=framework.scaled(10))
        self.peers.append(peer)
        if handshake:
            peer.handshake(timeout=framework.scaled(10))
        return peer

    def test_points_add_up_to_a_ban_until_bantime_ends(self):
        node = self.start_node("-bantime=4", "-banscore=22")
        # An oversized addr costs 20 points and the connection: alone it
        # does not reach the ban score.
        oversized = testpeer.addr([("203.0.113.%d" % (1 + i % 250), 18333, int(time.time())) for i in range(1001)])
        first = self.connect(node, ADDRESSES[1])
        first.send("addr", oversized)
        self.assertEqual(misbehave_points(first.wait_for("misbehave", framework.scaled(10))), 20)
        self.assertTrue(first.is_closed(framework.scaled(10)))
        node.wait_for_log(r"oversized message addr of 30033 bytes \(at most 30003\)")
        node.wait_for_log(r"Misbehaving: 198\.51\.100\.2:\d+ \(0 -> 20\)\n")
        # Two repeated "version"s (1 point each), then the oversized addr: banned.
        offender = self.connect(node, ADDRESSES[1])
        for _ in range(2):
            offender.send("version", testpeer.version())
            self.assertEqual(misbehave_points(offender.wait_for("misbehave", framework.scaled(10))), 1)
        offender.send("addr", oversized)
        self.assertTrue(offender.is_closed(framework.scaled(10)))
        node.wait_for_log(r"Misbehaving: 198\.51\.100\.2:\d+ \(2 -> 22\) DISCONNECTING")
        banned_at = time.time()
        # Banned: the next connection from that address is dropped; another
        # address is served.
        again = self.connect(node, ADDRESSES[1], handshake=False)
        again.send("version", testpeer.version())
        self.assertTrue(again.is_closed(framework.scaled(5)))
        self.connect(node, ADDRESSES[2]).ping()
        # Once the ban has ended the address is served again.
        time.sleep(max(0.0, banned_at + 5 - time.time()))
        self.connect(node, ADDRESSES[1]).ping()

    def test_badly_signed_alert_costs_10(self):
        key = testpeer.SigningKey()
        node = self.start_node("-alertpubkey=%s" % key.public_hex())
        peer = self.connect(node, ADDRESSES[1])
        payload = testpeer.alert_payload(7, b"test alert")
        peer.send("alert", testpeer.alert(payload, key=testpeer.SigningKey()))
        self.assertEqual(misbehave_points(peer.wait_for("misbehave", framework.scaled(10))), 10)
        # Signed with the node's alert key it is taken without points.
        mark = peer.mark()
        peer.send("alert", testpeer.alert(payload, key=key))
        peer.ping()
        self.assertNotIn("misbehave", peer.commands_since(mark))


if __name__ == "__main__":
    framework.main()

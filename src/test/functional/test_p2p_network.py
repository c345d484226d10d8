"""Three real tovalined on loopback, watched by test peers: A imports the
fixture chain, B and C sync it from A; a parent and child transaction given
to A child first reach every pool; a longer fork given to A moves every
tip; an alert signed with the test's key reaches every node and runs each
"-alertnotify" once; B keeps the addresses a peer gave it across a restart."""

import os
import time

import framework
import testpeer
from framework import TovalineTestCase
from testpeer import INV_TX, TestPeer


class ThreeNodes(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.key = testpeer.SigningKey()
        self.blocks = testpeer.read_block_file(framework.FIXTURE_CHAIN)
        self.genesis = testpeer.hash_raw(testpeer.block_hash(self.blocks[0]))

    def wait(self, seconds):
        return framework.scaled(seconds)

    def alert_file(self, node):
        return os.path.join(node.dir, "alerts.txt")

    def start(self, node, *connect):
        node.start("-externalip=203.0.113.7", "-alertpubkey=%s" % self.key.public_hex(),
                   "-alertnotify=echo %%s >> %s" % self.alert_file(node),
                   *["-connect=127.0.0.1:%d" % other.port for other in connect])

    def connect(self, node):
        peer = TestPeer.connect(("127.0.0.1", node.port), timeout=self.wait(10))
        self.peers.append(peer)
        peer.handshake(timeout=self.wait(10))
        return peer

    def tip(self, peer):
        """(height, tip id) as the node's "headers" from the genesis block show it."""
        peer.send("getheaders", testpeer.locator([self.genesis]))
        headers = testpeer.decode_headers(peer.wait_for("headers", self.wait(10)))
        return len(headers), (testpeer.block_hash(headers[-1]) if headers else None)

    def wait_for_tip(self, peers, height, tip):
        deadline = time.time() + self.wait(60)
        while time.time() < deadline:
            tips = [self.tip(peer) for peer in peers]
            if all(found == (height, tip) for found in tips):
                return
            time.sleep(0.2)
        self.fail("tips %s, wanted %s" % (tips, (height, tip)))

    def pool(self, node):
        """The transaction ids of the node's "inv" answering "mempool", asked
        on a connection of its own (a peer is answered once a minute)."""
        peer = self.connect(node)
        mark = peer.mark()
        peer.send("mempool")
        peer.ping()
        peer.close()
        self.peers.remove(peer)
        return {testpeer.hash_hex(h) for command, payload in peer.received[mark:] if command == "inv"
                for kind, h in testpeer.decode_inv(payload) if kind == INV_TX}

    def wait_for_pool(self, nodes, txids):
        deadline = time.time() + self.wait(60)
        while time.time() < deadline:
            if all(set(txids) <= self.pool(node) for node in nodes):
                return
            time.sleep(0.2)
        self.fail("pools lack %s" % txids)

    def wait_for_lines(self, path, count):
        deadline = time.time() + self.wait(30)
        while time.time() < deadline:
            if os.path.exists(path) and len(framework._read_text(path).splitlines()) >= count:
                break
            time.sleep(0.1)
        return framework._read_text(path).splitlines()

    def test_sync_relay_reorganisation_alert_and_addresses(self):
        a = self.new_node("a", listen=True)
        b = self.new_node("b", listen=True)
        c = self.new_node("c", listen=True)
        a.start("-loadblock=%s" % framework.FIXTURE_CHAIN, "-externalip=203.0.113.7",
                "-alertpubkey=%s" % self.key.public_hex(), "-alertnotify=echo %%s >> %s" % self.alert_file(a))
        a.wait_for_log(r"Block import finished")
        self.start(b, a)
        self.start(c, a, b)
        watch = [self.connect(node) for node in (a, b, c)]
        tip = framework.fixture()["tip"]
        self.wait_for_tip(watch, 150, tip)

        # Child first: an orphan on A until its parent arrives.
        parent, child = framework.spends()[:2]
        giver = self.connect(a)
        giver.send("tx", bytes.fromhex(child["hex"]))
        giver.ping()
        giver.send("tx", bytes.fromhex(parent["hex"]))
        a.wait_for_log(r"accepted orphan tx %s" % child["txid"])
        self.wait_for_pool((a, b, c), [parent["txid"], child["txid"]])

        # The longer fork moves every tip.
        fork = testpeer.read_block_file(framework.FORK_CHAIN)
        for raw in fork:
            giver.send("block", raw)
        giver.ping()
        self.wait_for_tip(watch, 160, testpeer.block_hash(fork[-1]))

        # An alert signed with the key the nodes were given.
        payload = testpeer.alert_payload(1001, b"three node alert")
        giver.send("alert", testpeer.alert(payload, key=self.key))
        for node in (a, b, c):
            self.assertEqual(self.wait_for_lines(self.alert_file(node), 1), ["three node alert"])
        time.sleep(1)
        for node in (a, b, c):
            self.assertEqual(framework._read_text(self.alert_file(node)).splitlines(), ["three node alert"])

        # Addresses given to B survive its restart ("-connect" keeps them undialled).
        stamp = int(time.time()) - 30
        entries = [("203.0.113.%d" % n, 18333, stamp) for n in range(20, 28)]
        informer = self.connect(b)
        informer.send("addr", testpeer.addr(entries))
        informer.ping()
        self.assertEqual(b.stop(), 0)
        flushed = int(b.wait_for_log(r"Flushed (\d+) addresses to peers\.dat").group(1))
        self.assertGreaterEqual(flushed, len(entries))
        self.start(b, a)
        loaded = int(b.wait_for_log(r"Loaded (\d+) addresses from peers\.dat").group(1))
        self.assertEqual(loaded, flushed)
        b.wait_for_log(r"trying connection 127\.0\.0\.1:%d" % a.port)
        self.assertNotRegex(b.debug_log(), r"trying connection 203\.0\.113\.")


if __name__ == "__main__":
    framework.main()

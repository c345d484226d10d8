"""Peer messages of a real tovalined, byte by byte, from a test peer on
loopback: the version handshake and its optional fields, framing faults,
address messages, block-chain queries, data requests and bloom filters.

Loopback peers are never scored (the node only logs "Local node ...
misbehaving"), so the scores themselves are checked in test_p2p_scoring.py
from an address off loopback."""

import threading
import time

import framework
import testpeer
from framework import TovalineTestCase
from testpeer import INV_BLOCK, INV_FILTERED_BLOCK, INV_TX, TestPeer

USER_AGENT = b"/Oskavi:0.9.20.2/"


def fresh_addresses(count, first=1, stamp=None):
    stamp = stamp or int(time.time()) - 60
    return [("203.0.%d.%d" % (first + i // 250, 1 + i % 250), 18333, stamp) for i in range(count)]


class P2PCase(TovalineTestCase):
    def start_node(self, *args, chain=None, name="node0"):
        node = self.fixture_node(name, listen=True, chain=chain)
        node.start(*args)
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        return node

    def connect(self, node, handshake=True, **fields):
        peer = TestPeer.connect(("127.0.0.1", node.port), timeout=framework.scaled(10))
        self.peers.append(peer)
        if handshake:
            peer.handshake(timeout=framework.scaled(10), **fields)
        return peer

    def wait(self, seconds):
        return framework.scaled(seconds)


class Handshake(P2PCase):
    def test_node_version_and_the_optional_fields_of_the_peer(self):
        node = self.start_node()
        cases = [
            # (fields sent, relay flag, transactions announced to the peer)
            (0, None, True),
            (1, None, True),
            (2, None, True),
            (3, None, True),
            (None, True, True),
            (None, False, False),
        ]
        peers = []
        for fields, relay, _ in cases:
            peer = self.connect(node, fields=fields, relay=relay)
            mine = peer.peer_version
            self.assertEqual(mine["version"], 70024)
            self.assertEqual(mine["services"], testpeer.NODE_NETWORK | testpeer.NODE_BLOOM)
            self.assertEqual(mine["user_agent"], USER_AGENT)
            self.assertEqual(mine["start_height"], 150)
            self.assertNotIn("relay", mine)
            self.assertEqual(mine["trailing"], 0)
            peer.ping()
            peers.append(peer)
        # One transaction to the pool: it is announced to every peer but
        # the one whose relay flag was 0.
        spend = framework.spends()[0]
        node.rpc("sendrawtransaction", spend["hex"])
        wanted = testpeer.hash_raw(spend["txid"])
        for (fields, relay, announced), peer in zip(cases, peers):
            def has_tx(payload):
                return (INV_TX, wanted) in testpeer.decode_inv(payload)
            if announced:
                peer.wait_for("inv", self.wait(20), match=has_tx)
            else:
                got = [p for c, p in peer.collect(self.wait(3)) if c == "inv" and has_tx(p)]
                self.assertEqual(got, [], "relay flag 0 but announced (fields=%s)" % fields)

    def test_refused_versions_and_messages(self):
        node = self.start_node()
        # Obsolete protocol: closed; the oldest accepted one is 70023.
        old = self.connect(node, handshake=False)
        old.send("version", testpeer.version(protocol=70022))
        self.assertTrue(old.is_closed(self.wait(5)))
        self.connect(node, protocol=70023).ping()
        # A user agent of 256 bytes is taken, a longer one closes the connection.
        self.connect(node, user_agent=b"u" * 256).ping()
        long_agent = self.connect(node, handshake=False)
        long_agent.send("version", testpeer.version(user_agent=b"u" * 257))
        self.assertTrue(long_agent.is_closed(self.wait(5)))
        # A message before "version" and a second "version" fail and are not processed.
        early = self.connect(node, handshake=False)
        early.send("ping", testpeer.u64(5))
        self.assertEqual([c for c, _ in early.collect(self.wait(1))], [])
        node.wait_for_log(r"ProcessMessage\(ping, 8 bytes\) FAILED")
        early.handshake()
        early.send("version", testpeer.version())
        early.ping()
        node.wait_for_log(r"ProcessMessage\(version, \d+ bytes\) FAILED")

    def test_self_connection_is_closed(self):
        listener, port = TestPeer.listen()
        try:
            node = self.start_node("-connect=127.0.0.1:%d" % port)
            outbound = TestPeer.accept(listener, framework.scaled(20))
            self.peers.append(outbound)
        finally:
            listener.close()
        theirs = testpeer.decode_version(outbound.wait_for("version", self.wait(10)))
        # Echo the node's own nonce back to it on an inbound connection.
        echo = self.connect(node, handshake=False)
        echo.send("version", testpeer.version(nonce=theirs["nonce"]))
        node.wait_for_log(r"connected to self at 127\.0\.0\.1:\d+, disconnecting")
        self.assertTrue(echo.is_closed(self.wait(5)))


class Framing(P2PCase):
    def test_one_message_per_call_and_faulty_frames(self):
        node = self.start_node()
        peer = self.connect(node)
        good = [testpeer.frame("ping", testpeer.u64(n)) for n in (2, 3)]
        bad_checksum = bytearray(testpeer.frame("ping", testpeer.u64(1)))
        bad_checksum[20] ^= 0xFF
        bad_command = bytearray(testpeer.frame("ping", testpeer.u64(4)))
        bad_command[5] = 0x7F
        pings = [testpeer.frame("ping", testpeer.u64(n)) for n in range(10, 60)]
        peer.send_raw(bytes(bad_checksum) + bytes(bad_command) + b"".join(good) + b"".join(pings))
        nonces = []
        deadline = time.time() + self.wait(10)
        while len(nonces) < 52 and time.time() < deadline:
            nonces.append(testpeer.read_u64(testpeer.Reader(peer.wait_for("pong", self.wait(10)))))
        self.assertEqual(nonces, [2, 3] + list(range(10, 60)))
        node.wait_for_log(r"ProcessMessages\(ping, 8 bytes\) : CHECKSUM ERROR")
        node.wait_for_log(r"PROCESSMESSAGE: ERRORS IN HEADER")
        # A wrong message start ends the connection.
        peer.send_raw(testpeer.frame("ping", testpeer.u64(7), testpeer.MAIN_MESSAGE_START))
        self.assertTrue(peer.is_closed(self.wait(5)))
        node.wait_for_log(r"PROCESSMESSAGE: INVALID MESSAGESTART")

    def test_a_completed_message_ends_the_handler_nap(self):
        node = self.start_node()
        peer = self.connect(node)
        peer.ping()
        started = time.time()
        for _ in range(20):
            peer.ping()
        # Twenty round trips that each waited out a 100 ms nap would take 2 s.
        self.assertLess(time.time() - started, framework.scaled(1.0))

    def test_short_payload_is_logged_and_the_peer_served_on(self):
        node = self.start_node()
        peer = self.connect(node)
        peer.send("getblocks", testpeer.i32(70024) + b"\x05" + b"\x01" * 40)
        peer.ping()
        node.wait_for_log(r"ProcessMessages\(getblocks, 45 bytes\) : Exception .*end of data.* normally caused")


class Addresses(P2PCase):
    def test_addr_sizes_relay_and_getaddr(self):
        node = self.start_node("-externalip=203.0.113.7")
        sender = self.connect(node)
        watcher = self.connect(node)

        def addr_hosts(payload):
            return {entry["host"] for entry in testpeer.decode_addr(payload)}

        # Ten fresh public addresses are relayed (to the first two peers of
        # their daily order among the two here: to both).
        ten = fresh_addresses(10, first=10)
        sender.send("addr", testpeer.addr(ten))
        wanted = {host for host, _, _ in ten}
        seen = set()
        deadline = time.time() + self.wait(20)
        while seen != wanted and time.time() < deadline:
            seen |= addr_hosts(watcher.wait_for("addr", max(0.1, deadline - time.time()))) & wanted
        self.assertEqual(seen, wanted)
        # Eleven are stored but not relayed.
        eleven = fresh_addresses(11, first=20)
        sender.send("addr", testpeer.addr(eleven))
        relayed = set()
        for command, payload in watcher.collect(self.wait(4)):
            if command == "addr":
                relayed |= addr_hosts(payload)
        self.assertEqual(relayed & {host for host, _, _ in eleven}, set())
        # 1000 entries are taken, 1001 refused.
        thousand = fresh_addresses(1000, first=40)
        stored = {host for host, _, _ in ten + eleven + thousand}
        sender.send("addr", testpeer.addr(thousand))
        sender.ping()
        self.assertNotIn("addr size() = 1000", node.debug_log())
        # More than 1000 is refused at the header, before the payload is read.
        sender.send("addr", testpeer.addr(fresh_addresses(1001, first=80)))
        self.assertTrue(sender.is_closed(self.wait(5)))
        node.wait_for_log(r"oversized message addr of 30033 bytes \(at most 30003\)")
        node.wait_for_log(r"misbehaving \(delta: 20\)")
        # Only a connection's first "getaddr" is answered.
        asker = self.connect(node)
        asker.send("getaddr")
        answer = addr_hosts(asker.wait_for("addr", self.wait(20)))
        self.assertTrue(answer and answer <= stored, answer)
        mark = asker.mark()
        asker.send("getaddr")
        asker.ping()
        asker.collect(self.wait(3))
        self.assertNotIn("addr", asker.commands_since(mark))


class ChainQueries(P2PCase):
    def setUp(self):
        super().setUp()
        self.blocks = testpeer.read_block_file(framework.LONG_CHAIN)
        self.ids = [testpeer.hash_raw(testpeer.block_hash(raw)) for raw in self.blocks]

    def test_getblocks_announces_500_then_the_best_block(self):
        node = self.start_node(chain=framework.LONG_CHAIN)
        peer = self.connect(node)
        peer.send("getblocks", testpeer.locator([self.ids[0]]))
        announced = testpeer.decode_inv(peer.wait_for("inv", self.wait(10)))
        self.assertEqual(announced, [(INV_BLOCK, h) for h in self.ids[1:501]])
        # Only a locator's first 101 ids are looked at: block 100 after 101
        # unknown ids is not seen, so the walk starts from the genesis block.
        # (Each query on a connection of its own: a block announced to a
        # peer is not announced to it again.)
        unknown = [bytes([n]) * 32 for n in range(1, 102)]
        for locator, first in ((unknown + [self.ids[100]], 1), (unknown[:100] + [self.ids[100]], 101)):
            asker = self.connect(node)
            asker.send("getblocks", testpeer.locator(locator))
            self.assertEqual(testpeer.decode_inv(asker.wait_for("inv", self.wait(10)))[0],
                             (INV_BLOCK, self.ids[first]))
        # A stop id of block 10 announces 1 to 9.
        asker = self.connect(node)
        asker.send("getblocks", testpeer.locator([self.ids[0]], stop=self.ids[10]))
        self.assertEqual(testpeer.decode_inv(asker.wait_for("inv", self.wait(10))),
                         [(INV_BLOCK, h) for h in self.ids[1:10]])
        # Block 500 delivered: the best block follows at once.
        peer.send("getdata", testpeer.inv([(INV_BLOCK, self.ids[500])]))
        self.assertEqual(peer.wait_for("block", self.wait(10)), self.blocks[500])
        self.assertEqual(testpeer.decode_inv(peer.wait_for("inv", self.wait(10))), [(INV_BLOCK, self.ids[-1])])

    def test_getheaders_sizes(self):
        node = self.start_node(chain=framework.LONG_CHAIN)
        peer = self.connect(node)
        # Empty locator, stop id of the genesis block: exactly its 88-byte header.
        peer.send("getheaders", testpeer.locator([], stop=self.ids[0]))
        payload = peer.wait_for("headers", self.wait(10))
        self.assertEqual(len(payload), 1 + 88 + 1)
        self.assertEqual(testpeer.decode_headers(payload), [self.blocks[0][:88]])
        # Empty locator, stop id of block 7: its 185-byte header.
        peer.send("getheaders", testpeer.locator([], stop=self.ids[7]))
        payload = peer.wait_for("headers", self.wait(10))
        self.assertEqual(len(payload), 1 + 185 + 1)
        self.assertEqual(testpeer.decode_headers(payload), [self.blocks[7][:185]])
        # Empty locator and an unknown stop id: no answer.
        mark = peer.mark()
        peer.send("getheaders", testpeer.locator([], stop=b"\x42" * 32))
        peer.ping()
        self.assertNotIn("headers", peer.commands_since(mark))
        # From the genesis block on: every later header.
        peer.send("getheaders", testpeer.locator([self.ids[0]]))
        payload = peer.wait_for("headers", self.wait(10))
        headers = testpeer.decode_headers(payload)
        self.assertEqual(len(payload), 3 + 520 * 186)
        self.assertEqual(headers, [raw[:185] for raw in self.blocks[1:]])

    def test_getdata_answers_blocks_in_order_and_notfound(self):
        node = self.start_node(chain=framework.LONG_CHAIN)
        peer = self.connect(node)
        unknown = b"\x17" * 32
        peer.send("getdata", testpeer.inv([(INV_BLOCK, self.ids[n]) for n in (3, 4, 5)] + [(INV_TX, unknown)]))
        for n in (3, 4, 5):
            self.assertEqual(peer.wait_for("block", self.wait(10)), self.blocks[n])
        self.assertEqual(testpeer.decode_inv(peer.wait_for("notfound", self.wait(10))), [(INV_TX, unknown)])

    def test_unknown_item_types_are_logged_and_the_rest_served(self):
        node = self.start_node("-debug", chain=framework.LONG_CHAIN)
        peer = self.connect(node)
        odd = b"\x33" * 32
        # Alone (so logged by itself), then ahead of a known block.
        peer.send("getdata", testpeer.inv([(5, odd)]))
        peer.send("getdata", testpeer.inv([(5, odd), (INV_BLOCK, self.ids[4])]))
        self.assertEqual(peer.wait_for("block", self.wait(10)), self.blocks[4])
        peer.send("inv", testpeer.inv([(5, odd), (INV_BLOCK, self.ids[6])]))
        peer.ping()
        node.wait_for_log(r"received getdata for: type=5 %s peer=" % odd[::-1].hex())
        node.wait_for_log(r"got inventory: type=5 %s" % odd[::-1].hex())
        self.assertNotIn("EXCEPTION", node.debug_log())
        self.assertEqual(node.rpc("getinfo")["errors"], "")
        self.assertEqual(node.rpc("getmininginfo")["errors"], "")


class Filters(P2PCase):
    def test_filterload_filteradd_and_filtered_blocks(self):
        node = self.start_node()
        blocks = testpeer.read_block_file(framework.FIXTURE_CHAIN)
        peer = self.connect(node)
        # "filteradd" of 520 bytes is taken, of 521 costs 100 points.
        marker = node.log_size()
        bloom = testpeer.BloomFilter(size_bytes=256, hash_count=7, tweak=11)
        header, txs = testpeer.decode_block(blocks[5])
        coinbase = testpeer.parse_tx(txs[0])
        bloom.add(testpeer.hash_raw(coinbase["txid"]))
        peer.send("filterload", bloom.filterload())
        peer.send("filteradd", testpeer.filteradd(b"\x02" * 520))
        peer.ping()
        self.assertNotIn("misbehaving", node.debug_log()[marker:])
        oversized = self.connect(node)
        oversized.send("filteradd", testpeer.filteradd(b"\x02" * 521))
        self.assertTrue(oversized.is_closed(self.wait(5)))
        node.wait_for_log(r"misbehaving \(delta: 100\)", since=marker)
        # Block 5 matches by its coinbase id: "merkleblock", then that "tx".
        peer.send("getdata", testpeer.inv([(INV_FILTERED_BLOCK, self.ids_of(blocks, 5))]))
        raw_header, count, hashes, flags = testpeer.decode_merkleblock(peer.wait_for("merkleblock", self.wait(10)))
        self.assertEqual(raw_header, header)
        root, matched = testpeer.extract_matches(count, hashes, flags)
        self.assertEqual(testpeer.hash_hex(root), testpeer.parse_block_header(header)["merkle_root"])
        self.assertEqual([testpeer.hash_hex(h) for h in matched], [coinbase["txid"]])
        self.assertEqual(peer.wait_for("tx", self.wait(10)), txs[0])
        # Block 6 does not match: its tree proves nothing, no "tx" follows.
        peer.send("getdata", testpeer.inv([(INV_FILTERED_BLOCK, self.ids_of(blocks, 6))]))
        _, count, hashes, flags = testpeer.decode_merkleblock(peer.wait_for("merkleblock", self.wait(10)))
        self.assertEqual(testpeer.extract_matches(count, hashes, flags)[1], [])
        mark = peer.mark()
        peer.ping()
        self.assertNotIn("tx", peer.commands_since(mark))
        # An oversized filter costs points.
        marker = node.log_size()
        peer.send("filterload", testpeer.filterload_raw(b"\0" * 36001, 5))
        self.assertTrue(peer.is_closed(self.wait(5)))
        node.wait_for_log(r"misbehaving \(delta: 100\)", since=marker)

    def test_merkleblock_proves_just_the_matching_transaction(self):
        node = self.start_node()
        raw_block = testpeer.read_block_file(framework.FILTERED_BLOCK)[0]
        header, txs = testpeer.decode_block(raw_block)
        block_id = testpeer.hash_raw(testpeer.block_hash(raw_block))
        peer = self.connect(node)
        peer.send("block", raw_block)
        peer.ping()
        node.wait_for_log(r"SetBestChain: new best=%s" % testpeer.hash_hex(block_id))
        # Block 151: the coinbase and a chain of five spends, all paying one
        # key. A filter holding the third spend's id matches it alone.
        wanted = testpeer.parse_tx(txs[3])["txid"]
        bloom = testpeer.BloomFilter(size_bytes=128, hash_count=5, tweak=3)
        bloom.add(testpeer.hash_raw(wanted))
        peer.send("filterload", bloom.filterload())
        peer.send("getdata", testpeer.inv([(INV_FILTERED_BLOCK, block_id)]))
        raw_header, count, hashes, flags = testpeer.decode_merkleblock(peer.wait_for("merkleblock", self.wait(10)))
        self.assertEqual((raw_header, count), (header, 6))
        root, matched = testpeer.extract_matches(count, hashes, flags)
        self.assertEqual(testpeer.hash_hex(root), testpeer.parse_block_header(header)["merkle_root"])
        self.assertEqual([testpeer.hash_hex(h) for h in matched], [wanted])
        self.assertEqual(peer.wait_for("tx", self.wait(10)), txs[3])
        # After "filterclear" the tree proves every transaction.
        peer.send("filterclear")
        peer.send("getdata", testpeer.inv([(INV_FILTERED_BLOCK, block_id)]))
        _, count, hashes, flags = testpeer.decode_merkleblock(peer.wait_for("merkleblock", self.wait(10)))
        self.assertEqual([testpeer.hash_hex(h) for h in testpeer.extract_matches(count, hashes, flags)[1]],
                         [testpeer.parse_tx(raw)["txid"] for raw in txs])

    def test_filterclear_and_mempool_once_a_minute(self):
        node = self.start_node()
        peer = self.connect(node)
        first, second = framework.spends()[:2]
        # A filter that matches neither spend: the first is not announced.
        peer.send("filterload", testpeer.BloomFilter(size_bytes=64, hash_count=3, tweak=5).filterload())
        peer.ping()
        node.rpc("sendrawtransaction", first["hex"])
        peer.collect(self.wait(3))
        announced = [h for c, p in peer.received if c == "inv" for _, h in testpeer.decode_inv(p)]
        self.assertNotIn(testpeer.hash_raw(first["txid"]), announced)
        # After "filterclear" every transaction is announced again.
        peer.send("filterclear")
        peer.ping()
        node.rpc("sendrawtransaction", second["hex"])
        peer.wait_for("inv", self.wait(20),
                      match=lambda p: (INV_TX, testpeer.hash_raw(second["txid"])) in testpeer.decode_inv(p))
        # "mempool" lists the pool once; a second request within a minute is ignored.
        peer.send("mempool")
        listed = set(testpeer.decode_inv(peer.wait_for("inv", self.wait(10))))
        self.assertEqual(listed, {(INV_TX, testpeer.hash_raw(s["txid"])) for s in (first, second)})
        mark = peer.mark()
        peer.send("mempool")
        peer.ping()
        self.assertNotIn("inv", peer.commands_since(mark))
        node.wait_for_log(r"ignoring mempool request within a minute")

    def ids_of(self, blocks, height):
        return testpeer.hash_raw(testpeer.block_hash(blocks[height]))

    def test_filters_disabled(self):
        node = self.start_node("-bloomfilters=0")
        peer = self.connect(node)
        self.assertEqual(peer.peer_version["services"], testpeer.NODE_NETWORK)
        peer.send("filterload", testpeer.BloomFilter().filterload())
        self.assertTrue(peer.is_closed(self.wait(5)))
        node.wait_for_log(r"attempted to set a bloom filter even though we do not advertise that service")


class ConcurrentRelay(P2PCase):
    def test_relay_from_rpc_threads_while_peers_are_served(self):
        node = self.start_node("-rpcthreads=8")
        spends = framework.spends("independent")
        watcher = self.connect(node)
        busy = [self.connect(node) for _ in range(3)]
        errors = []

        def flood(peer):
            try:
                for _ in range(100):
                    peer.ping()
            except Exception as error:  # reported below
                errors.append(error)

        def relay(batch):
            try:
                for spend in batch:
                    node.rpc("sendrawtransaction", spend["hex"])
            except Exception as error:
                errors.append(error)

        threads = [threading.Thread(target=flood, args=(peer,)) for peer in busy]
        threads += [threading.Thread(target=relay, args=(spends[i::8],)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(self.wait(60))
        self.assertFalse(any(thread.is_alive() for thread in threads), "a thread hangs")
        self.assertEqual(errors, [])
        wanted = {(INV_TX, testpeer.hash_raw(spend["txid"])) for spend in spends}
        seen = set()
        deadline = time.time() + self.wait(30)
        while not wanted <= seen and time.time() < deadline:
            seen |= set(testpeer.decode_inv(watcher.wait_for("inv", max(0.1, deadline - time.time()))))
        self.assertLessEqual(wanted, seen)


if __name__ == "__main__":
    framework.main()

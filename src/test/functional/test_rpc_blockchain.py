"""Block-chain queries of real tovalined processes: a fresh node's genesis
block, an imported chain walked through getblockhash/getblock and compared
with the bytes of its block file (also after a restart), and bad input,
including a block file damaged while the node was stopped."""

import hashlib
import os
import struct

import framework
from framework import RPCError, TovalineTestCase

GENESIS = "57f31cdcfc3fbdb07e99602cf64e718793f538acfda722c037bb9e43e658d09e"
GENESIS_MERKLE_ROOT = "14bb0d6aad09c0c67fab1c4a0c8c230be18c11d2a0fcd4040be3048c2cbcaff2"
TEST_MESSAGE_START = bytes.fromhex("c2e3cbfa")
BLOCK_KEYS = ["hash", "confirmations", "size", "height", "version", "merkleroot", "tx", "time", "nonce",
              "bits", "difficulty"]
STATS_KEYS = ["height", "bestblock", "transactions", "txouts", "bytes_serialized", "hash_serialized",
              "total_amount"]


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def genesis_block_bytes():
    """The genesis block in its stored form, built from its definition."""
    text = b"Schlangen und Katzen koennen nicht Schlatzen zeugen"
    script_sig = bytes([len(text)]) + text
    script_pubkey = b"\x14" + bytes(20) + b"\xac"
    tx = (struct.pack("<i", 1) + b"\x01" + bytes(32) + struct.pack("<I", 0xFFFFFFFF) +
          bytes([len(script_sig)]) + script_sig + struct.pack("<I", 0xFFFFFFFF) +
          b"\x01" + struct.pack("<q", 100000000) + bytes([len(script_pubkey)]) + script_pubkey +
          struct.pack("<I", 0))
    merkle_root = sha256d(tx)
    header = (struct.pack("<i", 1) + bytes(32) + merkle_root + struct.pack("<q", 0x5ababd60) +
              struct.pack("<III", 0x1e0fffff, 0, 0))
    return tx, header + b"\x01" + tx


def block_records(path):
    """(offset of the block bytes, block bytes) of every record of a block file."""
    with open(path, "rb") as file:
        data = file.read()
    records, offset = [], 0
    while offset + 8 <= len(data) and data[offset:offset + 4] == TEST_MESSAGE_START:
        (size,) = struct.unpack_from("<I", data, offset + 4)
        records.append((offset + 8, data[offset + 8:offset + 8 + size]))
        offset += 8 + size
    return records


class FreshNode(TovalineTestCase):
    def test_genesis_chain_state(self):
        node = self.new_node()
        node.start()
        self.assertEqual(node.rpc("getblockcount"), 0)
        self.assertEqual(node.rpc("getbestblockhash"), GENESIS)
        self.assertEqual(node.rpc("getblockhash", 0), GENESIS)
        _, raw = node.rpc_raw(b'{"method":"getdifficulty","params":[],"id":1}')
        self.assertIn(b'"result":0.00024414,', raw)
        self.assertEqual(node.rpc("getrawmempool"), [])
        # The statistics describe the tip even before anything was written.
        stats = node.rpc("gettxoutsetinfo")
        self.assertEqual(list(stats), STATS_KEYS)
        self.assertEqual({key: stats[key] for key in ("height", "bestblock", "transactions", "txouts",
                                                      "total_amount")},
                         {"height": 0, "bestblock": GENESIS, "transactions": 0, "txouts": 0, "total_amount": 0})
        self.assertIs(node.rpc("verifychain"), True)
        self.assertIs(node.rpc("verifychain", 4, 0), True)

        tx, block = genesis_block_bytes()
        self.assertEqual(len(tx), 134)
        self.assertEqual(len(block), 223)
        self.assertEqual(sha256d(block[:88])[::-1].hex(), GENESIS)
        self.assertEqual(node.rpc("getblock", GENESIS, False), block.hex())
        described = node.rpc("getblock", GENESIS)
        self.assertEqual(list(described), BLOCK_KEYS)
        self.assertEqual(described, {
            "hash": GENESIS, "confirmations": 1, "size": 223, "height": 0, "version": 1,
            "merkleroot": GENESIS_MERKLE_ROOT, "tx": [GENESIS_MERKLE_ROOT], "time": 0x5ababd60, "nonce": 0,
            "bits": "1e0fffff", "difficulty": 0.00024414})
        self.assertEqual(node.stop(), 0)

        # The stop wrote the coin set: the genesis output is not in it.
        node.start()
        stats = node.rpc("gettxoutsetinfo")
        self.assertEqual(list(stats), STATS_KEYS)
        self.assertEqual({key: stats[key] for key in ("height", "bestblock", "transactions", "txouts",
                                                      "total_amount")},
                         {"height": 0, "bestblock": GENESIS, "transactions": 0, "txouts": 0, "total_amount": 0})
        self.assertEqual(node.stop(), 0)


class ImportedChain(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.expected = framework.fixture()
        self.node = self.fixture_node()
        self.blk_path = os.path.join(self.node.netdir, "blocks", "blk00000.dat")

    def walk_main_chain(self):
        """Checks every main-chain block's links, depth and bytes; returns
        the ids by height."""
        node, height = self.node, self.expected["height"]
        stored = [block for _, block in block_records(self.blk_path)]
        ids = [node.rpc("getblockhash", h) for h in range(height + 1)]
        self.assertEqual(ids[0], GENESIS)
        self.assertEqual(ids[-1], self.expected["tip"])
        self.assertEqual(node.rpc("getbestblockhash"), ids[-1])
        for h, block_id in enumerate(ids):
            described = node.rpc("getblock", block_id)
            self.assertEqual((described["hash"], described["height"]), (block_id, h))
            self.assertEqual(described["confirmations"], height + 1 - h)
            self.assertEqual(described.get("previousblockhash"), ids[h - 1] if h else None)
            self.assertEqual(described.get("nextblockhash"), ids[h + 1] if h < height else None)
            raw = bytes.fromhex(node.rpc("getblock", block_id, False))
            self.assertEqual(len(raw), described["size"])
            # Blocks are stored in the order they were imported: by height.
            self.assertEqual(raw, stored[h], "height %d" % h)
            self.assertEqual(len(described["tx"]), len(set(described["tx"])))
        self.assertEqual(node.rpc("getblockcount"), height)
        stats = node.rpc("gettxoutsetinfo")
        self.assertEqual(list(stats), STATS_KEYS)
        self.assertEqual((stats["height"], stats["bestblock"], stats["hash_serialized"], stats["txouts"]),
                         (height, ids[-1], self.expected["hashCoinSet"], self.expected["unspentOutputs"]))
        self.assertEqual(round(stats["total_amount"] * 100000000), self.expected["amountTotal"])
        return ids

    def test_blocks_link_and_equal_their_stored_bytes_across_a_restart(self):
        self.node.start()
        before = self.walk_main_chain()
        self.assertEqual(self.node.stop(), 0)
        self.node.start()
        self.assertEqual(self.walk_main_chain(), before)
        self.assertEqual(self.node.stop(), 0)

    def assertFault(self, expected, method, *params):
        with self.assertRaises(RPCError, msg="%s %s" % (method, params)) as raised:
            self.node.rpc(method, *params)
        code, message = expected
        self.assertEqual(raised.exception.code, code, "%s %s" % (method, params))
        if message is not None:
            self.assertEqual(raised.exception.message, message, "%s %s" % (method, params))

    def test_bad_input_gets_clear_errors_and_the_node_serves_on(self):
        node = self.node
        node.start()
        tip = self.expected["tip"]
        out_of_range = (-1, "Block number out of range.")
        not_found = (-5, "Block not found")
        faults = [
            (out_of_range, "getblockhash", 151),
            (out_of_range, "getblockhash", -1),
            (out_of_range, "getblockhash", 4294967296),
            (out_of_range, "getblockhash", -4294967296),
            ((-1, "value is type str, expected int"), "getblockhash", "0"),
            ((-1, None), "getblockhash", 1.5),
            ((-1, "getblockhash <index>\nReturns hash of block in best-block-chain at <index>."), "getblockhash"),
            ((-1, None), "getblockhash", 1, 2),
            (not_found, "getblock", "zz-not-hex"),
            (not_found, "getblock", "00" * 32),
            (not_found, "getblock", tip[:-1] + ("0" if tip[-1] != "0" else "1")),
            (not_found, "getblock", ""),
            ((-1, "value is type int, expected str"), "getblock", 12345),
            ((-1, "value is type str, expected bool"), "getblock", tip, "yes"),
            ((-1, None), "getblock"),
            ((-1, None), "getblock", tip, True, 1),
            ((-1, None), "getblockcount", 1),
            ((-1, None), "gettxout", "00" * 32),
            ((-1, "value is type str, expected int"), "gettxout", "00" * 32, "0"),
            ((-1, "value is type str, expected int"), "verifychain", "a"),
            ((-5, None), "getwordsalad", "zz"),
            ((-1, None), "getrawmempool", True),
        ]
        for expected, method, *params in faults:
            self.assertFault(expected, method, *params)
            self.assertEqual(node.rpc("getblockcount"), self.expected["height"])
        self.assertIsNone(node.rpc("gettxout", "zz", 0))
        self.assertIsNone(node.rpc("gettxout", tip, 4294967296))
        self.assertIs(node.rpc("verifychain", 99, 99999999999), True)
        self.assertIs(node.rpc("verifychain", -5, -5), True)
        # A body that is no request at all.
        status, _ = node.rpc_raw(b'{"method":"getblock","params":[')
        self.assertNotEqual(status, 200)
        self.assertEqual(node.rpc("getbestblockhash"), tip)
        self.assertEqual(node.stop(), 0)

    def test_damaged_block_file_is_reported_not_served(self):
        node = self.node
        node.start()
        damaged_id = node.rpc("getblockhash", 75)
        damaged_hex = node.rpc("getblock", damaged_id, False)
        neighbour_id = node.rpc("getblockhash", 76)
        neighbour_hex = node.rpc("getblock", neighbour_id, False)
        self.assertEqual(node.stop(), 0)

        offset = next(start for start, block in block_records(self.blk_path) if block.hex() == damaged_hex)
        # The last byte of the block: its last transaction's lock time.
        position = offset + len(damaged_hex) // 2 - 1
        with open(self.blk_path, "r+b") as file:
            file.seek(position)
            byte = file.read(1)[0]
            file.seek(position)
            file.write(bytes([byte ^ 0x01]))

        # Only the tip is checked at start-up, so the node comes up.
        node.start("-checkblocks=1")
        for verbose in (True, False):
            self.assertFault((-1, "Can't read block from disk"), "getblock", damaged_id, verbose)
        self.assertEqual(node.rpc("getblock", neighbour_id, False), neighbour_hex)
        self.assertIs(node.rpc("verifychain", 0, 0), False)
        self.assertEqual(node.rpc("getblockcount"), self.expected["height"])
        self.assertEqual(node.rpc("getbestblockhash"), self.expected["tip"])
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

"""Raw transactions through a real tovalined on the fixture chain: a coinbase
read back by id, a spend created, signed with the fixture key passed in and
sent, the pool transaction read back, and bad input refused with clear
errors while the node serves on and its pool stays as it was."""

import hashlib
import struct

import framework
from framework import FIXTURE_CHAIN, RPCError, TovalineTestCase


def _compact_size(data, pos):
    first = data[pos]
    if first < 0xFD:
        return first, pos + 1
    width = {0xFD: 2, 0xFE: 4, 0xFF: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def _read_tx(data, pos):
    """(raw bytes, [(value, script hex)], end) of the transaction at pos."""
    start = pos
    pos += 4
    count, pos = _compact_size(data, pos)
    for _ in range(count):
        pos += 36
        length, pos = _compact_size(data, pos)
        pos += length + 4
    count, pos = _compact_size(data, pos)
    outputs = []
    for _ in range(count):
        value = struct.unpack_from("<q", data, pos)[0]
        length, pos = _compact_size(data, pos + 8)
        outputs.append((value, data[pos:pos + length].hex()))
        pos += length
    pos += 4
    return data[start:pos], outputs, pos


def fixture_coinbases():
    """[(txid, value, script hex)] of the coinbase of every fixture block, by
    height; the block records hold an 88-byte header at height 0, else 185."""
    with open(FIXTURE_CHAIN, "rb") as file:
        data = file.read()
    coinbases, pos = [], 0
    while pos < len(data):
        size = struct.unpack_from("<I", data, pos + 4)[0]
        block = data[pos + 8:pos + 8 + size]
        pos += 8 + size
        _, cursor = _compact_size(block, 88 if not coinbases else 185)
        raw, outputs, _ = _read_tx(block, cursor)
        txid = hashlib.sha256(hashlib.sha256(raw).digest()).digest()[::-1].hex()
        coinbases.append((txid, outputs[0][0], outputs[0][1]))
    return coinbases


def coins(units):
    return "%d.%08d" % divmod(units, 100000000)


class RawTransactions(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.key = framework.fixture()["keys"][0]
        self.coinbases = fixture_coinbases()
        self.node = self.fixture_node()
        self.node.start()
        self.node.wait_for_log(r"Block import finished")

    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(RPCError) as raised:
            self.node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def spend_of(self, height):
        txid, value, _ = self.coinbases[height]
        return self.node.rpc("createrawtransaction", [{"txid": txid, "vout": 0}],
                             {self.key["address"]: float(coins(value - 1000000))})

    def test_create_sign_send_and_read_back(self):
        node = self.node
        txid, value, script = self.coinbases[1]
        confirmed = node.rpc("getrawtransaction", txid, 1)
        self.assertEqual(list(confirmed), ["hex", "txid", "version", "locktime", "vin", "vout", "blockhash",
                                           "confirmations", "time", "blocktime"])
        self.assertEqual(confirmed["confirmations"], framework.fixture()["height"])
        self.assertEqual(list(confirmed["vin"][0]), ["coinbase", "sequence"])
        self.assertEqual(confirmed["vout"][0]["scriptPubKey"]["addresses"], [self.key["address"]])
        self.assertEqual(node.rpc("decoderawtransaction", confirmed["hex"])["txid"], txid)

        unsigned = self.spend_of(1)
        self.assertFalse(node.rpc("signrawtransaction", unsigned, None, [])["complete"])
        signed = node.rpc("signrawtransaction", unsigned, [{"txid": txid, "vout": 0, "scriptPubKey": script}],
                          [self.key["secret"]])
        self.assertEqual(list(signed), ["hex", "complete"])
        self.assertTrue(signed["complete"])
        sent = node.rpc("sendrawtransaction", signed["hex"])
        pooled = node.rpc("getrawtransaction", sent, 1)
        self.assertEqual(pooled["hex"], signed["hex"])
        self.assertNotIn("blockhash", pooled)
        self.assertEqual(node.rpc("getrawtransaction", sent), signed["hex"])
        self.assertRPCError(-22, "TX rejected", "sendrawtransaction", signed["hex"])

        # A second signer merges the signed copy with the unsigned one.
        merged = node.rpc("signrawtransaction", unsigned + signed["hex"], None, [])
        self.assertEqual(merged, signed)

    def test_listunspent_feeds_a_spend_signed_with_wallet_keys(self):
        node = self.node
        height = framework.fixture()["height"]
        self.assertEqual(node.rpc("listunspent"), [])
        node.rpc("importprivkey", self.key["secret"])
        listed = node.rpc("listunspent")
        depth_of = {txid: height - h + 1 for h, (txid, _, _) in enumerate(self.coinbases)}
        mature = sorted(depth_of[entry["txid"]] for entry in listed)
        self.assertGreater(len(mature), 0)
        self.assertEqual(mature, list(range(mature[0], height + 1)), "every mature coinbase, no immature one")
        entry = listed[0]
        self.assertEqual(list(entry), ["txid", "vout", "address", "account", "scriptPubKey", "amount",
                                       "confirmations"])
        txid, value, script = next(c for c in self.coinbases if c[0] == entry["txid"])
        self.assertEqual((entry["vout"], entry["address"], entry["account"], entry["scriptPubKey"],
                          entry["confirmations"]), (0, self.key["address"], "", script, depth_of[txid]))
        self.assertEqual(coins(round(entry["amount"] * 100000000)), coins(value))
        self.assertEqual(node.rpc("listunspent", 1, 9999999, [self.key["address"]]), listed)
        one = node.rpc("listunspent", mature[0] + 1, mature[0] + 1)
        self.assertEqual([e["confirmations"] for e in one], [mature[0] + 1])
        self.assertEqual(node.rpc("listunspent", 5, 4), [])

        node.rpc("lockunspent", False, [{"txid": txid, "vout": 0}])
        self.assertNotIn(txid, [e["txid"] for e in node.rpc("listunspent")])
        node.rpc("lockunspent", True, [{"txid": txid, "vout": 0}])

        unsigned = node.rpc("createrawtransaction", [{"txid": txid, "vout": 0}],
                            {self.key["address"]: float(coins(value - 1000000))})
        signed = node.rpc("signrawtransaction", unsigned)
        self.assertTrue(signed["complete"])
        sent = node.rpc("sendrawtransaction", signed["hex"])
        self.assertIn(sent, node.rpc("getrawmempool"))
        self.assertNotIn(txid, [e["txid"] for e in node.rpc("listunspent", 0)])
        pending = [e for e in node.rpc("listunspent", 0) if e["txid"] == sent]
        self.assertEqual([(e["vout"], e["confirmations"]) for e in pending], [(0, 0)])
        self.assertRPCError(-8, "Invalid parameter, duplicated address: " + self.key["address"], "listunspent",
                            1, 2, [self.key["address"], self.key["address"]])
        self.assertRPCError(-5, "Invalid Tovaline address: x", "listunspent", 1, 2, ["x"])

    def test_bad_input_gets_clear_errors_and_the_node_serves_on(self):
        node = self.node
        txid, _, script = self.coinbases[2]
        signed = node.rpc("signrawtransaction", self.spend_of(2), None, [self.key["secret"]])
        sent = node.rpc("sendrawtransaction", signed["hex"])
        cases = [
            (-8, "parameter must be hexadecimal string (not 'zz')", "sendrawtransaction", "zz"),
            (-22, "TX decode failed", "sendrawtransaction", signed["hex"][:30]),
            (-22, "TX decode failed", "decoderawtransaction", "00"),
            (-8, "argument must be hexadecimal string (not '')", "decoderawtransaction", ""),
            (-5, "No information available about transaction", "getrawtransaction", "ab"),
            (-1, "value is type str, expected int", "getrawtransaction", txid, "1"),
            (-3, "Expected type array, got obj", "createrawtransaction", {}, {}),
            (-8, "Invalid parameter, vout out of range", "createrawtransaction",
             [{"txid": txid, "vout": 4294967296}], {}),
            (-22, "TX decode failed", "signrawtransaction", signed["hex"] + "00"),
            (-22, "vout out of range", "signrawtransaction", signed["hex"],
             [{"txid": txid, "vout": 4294967296, "scriptPubKey": script}]),
            (-22, "Previous output scriptPubKey mismatch:\n%s\nvs:\n1" % ("%s OP_CHECKSIG" % script[2:42]),
             "signrawtransaction", signed["hex"], [{"txid": txid, "vout": 0, "scriptPubKey": "51"}]),
            (-5, "Invalid private key", "signrawtransaction", signed["hex"], None, ["nonsense"]),
            (-8, "Invalid sighash param", "signrawtransaction", signed["hex"], None, None, "all"),
        ]
        for code, message, method, *params in cases:
            with self.subTest(method=method, params=params):
                self.assertRPCError(code, message, method, *params)
        status, body = node.rpc_raw(b'{"method":"decoderawtransaction","params":["0100')
        self.assertNotEqual(status, 200, body)
        self.assertEqual(node.rpc("getrawtransaction", sent), signed["hex"])
        # A huge previous-output index signs without allocating for it.
        far = node.rpc("createrawtransaction", [{"txid": txid, "vout": 4000000000}], {})
        self.assertTrue(node.rpc("signrawtransaction", far, [{"txid": txid, "vout": 4000000000,
                                                               "scriptPubKey": script}], [self.key["secret"]])
                        ["complete"])
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

"""Raw transactions between three real tovalined on loopback, all on the
fixture chain: a 2-of-3 address of A's, B's and C's keys, funded by A and
spent to C three ways (A then B in turn; A and B apart, merged by C; C alone
with both keys and the redeem script); C's coins listed, spent and sent
twice; transactions read back from the pool, through their unspent coins
and, once fully spent, only from C's transaction index; bad input refused
while the pools stay as they were."""

import time

import framework
import test_mining
from framework import RPCError, TovalineTestCase

FEE = 0.01


def units(amount):
    return round(amount * 100000000)


class MultisigFlows(TovalineTestCase):
    def setUp(self):
        super().setUp()
        mining = "-miningprivkey=%s" % framework.fixture()["keys"][0]["secret"]
        self.a = self.fixture_node("a", listen=True)
        self.b = self.fixture_node("b")
        self.c = self.fixture_node("c")
        self.a.start(mining, wait_rpc=False)
        self.a.wait_for_rpc()
        connect = "-connect=127.0.0.1:%d" % self.a.port
        self.b.start(mining, connect, wait_rpc=False)
        # C alone keeps a transaction index: built by re-indexing the copied blocks.
        self.c.start(mining, connect, "-txindex", "-reindex", wait_rpc=False)
        for node in (self.a, self.b, self.c):
            node.wait_for_rpc()
            node.wait_started()
            node.wait_for_log(r"Block import finished")
        self.height = framework.fixture()["height"]

    def assertRPCError(self, code, message, node, method, *params):
        with self.assertRaises(RPCError) as raised:
            node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def wait_until(self, condition, what, seconds=60):
        deadline = time.time() + framework.scaled(seconds)
        while not condition():
            if time.time() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.1)

    def mine(self, node, txids):
        """One block solved on node holding txids; waits until every node has it."""
        work = test_mining.wait_for_work(node)
        self.assertIs(node.rpc("getwork", test_mining.solve(work)), True)
        self.height += 1
        nodes = (self.a, self.b, self.c)
        self.wait_until(lambda: all(n.rpc("getblockcount") == self.height for n in nodes), "the block everywhere")
        for txid in txids:
            self.assertIn("blockhash", node.rpc("getrawtransaction", txid, 1), txid)

    def new_key(self, node):
        """(address, public key hex) of a new wallet key of node."""
        address = node.rpc("getnewaddress")
        return address, node.rpc("validateaddress", address)["pubkey"]

    def multisig_output(self, txid, address):
        """(vout, scriptPubKey hex, amount) of txid's output paying address."""
        for out in self.a.rpc("getrawtransaction", txid, 1)["vout"]:
            if out["scriptPubKey"].get("addresses") == [address]:
                return out["n"], out["scriptPubKey"]["hex"], out["value"]
        self.fail("no output to %s in %s" % (address, txid))

    def test_multisig_spends_listing_and_lookups(self):
        self.wait_until(lambda: self.a.rpc("getconnectioncount") == 2, "B and C connected to A")
        self.a.rpc("importprivkey", framework.fixture()["keys"][0]["secret"])
        owned = [self.new_key(n) for n in (self.a, self.b, self.c)]
        created, prevouts, unsigned = self.fund_multisig([key for _, key in owned])
        first = self.spend_in_turn(unsigned[0])
        sent = self.spend_merged_and_alone(unsigned[1:], prevouts[2], [address for address, _ in owned[:2]])
        self.assertEqual(units(self.c.rpc("getbalance")), 3 * units(1.0 - FEE))
        self.spend_listed_coin(first, sent, prevouts[0])

        # A confirmed transaction is found through its unspent coins; a fully
        # spent one only in C's index.
        a, c = self.a, self.c
        self.assertEqual(a.rpc("getrawtransaction", sent[0], 1)["confirmations"], 2)
        self.assertRPCError(-5, "No information available about transaction", a, "getrawtransaction", first)
        indexed = c.rpc("getrawtransaction", first, 1)
        self.assertEqual((indexed["txid"], indexed["confirmations"]), (first, 3))

    def fund_multisig(self, keys):
        """A pays 1 coin three times to the 2-of-3 address of keys; returns
        createmultisig's reply, the previous outputs and unsigned spends to C."""
        a, b, c = self.a, self.b, self.c
        created = a.rpc("createmultisig", 2, keys)
        self.assertEqual(list(created), ["address", "redeemScript"])
        multisig = created["address"]
        self.assertEqual(a.rpc("addmultisigaddress", 2, keys), multisig)
        self.assertEqual(b.rpc("addmultisigaddress", 2, keys), multisig)
        self.assertEqual(c.rpc("createmultisig", 2, keys), created)
        funding = [a.rpc("sendtoaddress", multisig, 1.0) for _ in range(3)]
        self.mine(a, funding)
        self.to_c = c.rpc("getnewaddress")
        prevouts, unsigned = [], []
        for txid in funding:
            vout, script, value = self.multisig_output(txid, multisig)
            self.assertEqual(value, 1.0)
            prevouts.append({"txid": txid, "vout": vout, "scriptPubKey": script,
                             "redeemScript": created["redeemScript"]})
            unsigned.append(a.rpc("createrawtransaction", [{"txid": txid, "vout": vout}],
                                  {self.to_c: value - FEE}))
        return created, prevouts, unsigned

    def spend_in_turn(self, unsigned):
        """A signs, B signs A's result and sends it; mined on B."""
        half = self.a.rpc("signrawtransaction", unsigned)
        self.assertFalse(half["complete"])
        whole = self.b.rpc("signrawtransaction", half["hex"])
        self.assertTrue(whole["complete"])
        txid = self.b.rpc("sendrawtransaction", whole["hex"])
        self.assertNotIn("blockhash", self.b.rpc("getrawtransaction", txid, 1))
        self.mine(self.b, [txid])
        return txid

    def spend_merged_and_alone(self, unsigned, prevout, addresses):
        """A and B sign one spend apart and C merges them with no keys; C
        signs the other alone with A's and B's keys; both mined on C."""
        a, b, c = self.a, self.b, self.c
        apart = [n.rpc("signrawtransaction", unsigned[0])["hex"] for n in (a, b)]
        # Given keys, even none, are the only ones: C's own key stays out.
        self.assertFalse(c.rpc("signrawtransaction", apart[0], None, [])["complete"])
        merged = c.rpc("signrawtransaction", apart[0] + apart[1], None, [])
        self.assertTrue(merged["complete"])
        given = [n.rpc("dumpprivkey", address) for n, address in zip((a, b), addresses)]
        alone = c.rpc("signrawtransaction", unsigned[1], [prevout], given)
        self.assertTrue(alone["complete"])
        sent = [c.rpc("sendrawtransaction", merged["hex"]), c.rpc("sendrawtransaction", alone["hex"])]
        self.mine(c, sent)
        return sent

    def spend_listed_coin(self, first, sent, prevout):
        """C's listed coins match its wallet; one is spent, sent twice and mined."""
        c = self.c
        listed = c.rpc("listunspent", 1, 9999999, [self.to_c])
        self.assertEqual(sorted(e["txid"] for e in listed), sorted([first] + sent))
        self.assertEqual(sum(units(e["amount"]) for e in listed), units(c.rpc("getbalance")))
        self.assertEqual(sorted(e["txid"] for e in c.rpc("listunspent", 1, 1)), sorted(sent))
        self.assertEqual([e["txid"] for e in c.rpc("listunspent", 2, 2)], [first])
        c.rpc("lockunspent", False, [{"txid": sent[0], "vout": 0}])
        self.assertNotIn(sent[0], [e["txid"] for e in c.rpc("listunspent")])
        c.rpc("lockunspent", True, [{"txid": sent[0], "vout": 0}])

        coin = next(e for e in listed if e["txid"] == first)
        spend = c.rpc("signrawtransaction", c.rpc("createrawtransaction", [{"txid": first, "vout": coin["vout"]}],
                                                  {self.to_c: coin["amount"] - FEE}))
        self.assertTrue(spend["complete"])
        txid = c.rpc("sendrawtransaction", spend["hex"])
        self.assertRPCError(-22, "TX rejected", c, "sendrawtransaction", spend["hex"])
        self.bad_input_changes_nothing(c, spend["hex"], prevout)
        self.mine(c, [txid])
        self.assertRPCError(-5, "transaction already in block chain", c, "sendrawtransaction", spend["hex"])

    def bad_input_changes_nothing(self, node, signed, prevout):
        pool = node.rpc("getrawmempool")
        self.assertEqual(len(pool), 1)
        truncated = signed[:len(signed) // 4 * 2]
        for code, message, method, *params in [
            (-8, "parameter must be hexadecimal string (not 'xyz')", "sendrawtransaction", "xyz"),
            (-22, "TX decode failed", "sendrawtransaction", truncated),
            (-22, "TX decode failed", "decoderawtransaction", truncated),
            (-22, "TX decode failed", "signrawtransaction", truncated),
            (-8, "parameter must be hexadecimal string (not '')", "sendrawtransaction", 7),
            (-8, "argument must be hexadecimal string (not '')", "decoderawtransaction", {}),
            (-3, "Expected type array, got str", "signrawtransaction", signed, "prevouts"),
            (-22, 'expected object with {"txid\'","vout","scriptPubKey"}', "signrawtransaction", signed,
             [prevout["txid"]]),
            (-3, "Missing scriptPubKey", "signrawtransaction", signed,
             [{"txid": prevout["txid"], "vout": prevout["vout"]}]),
            (-8, "Invalid parameter, vout must be positive", "createrawtransaction",
             [{"txid": prevout["txid"], "vout": -1}], {}),
        ]:
            with self.subTest(method=method, params=params):
                self.assertRPCError(code, message, node, method, *params)
        self.assertEqual(node.rpc("getrawmempool"), pool)
        self.assertEqual(node.rpc("getblockcount"), self.height)


if __name__ == "__main__":
    framework.main()

"""Two real tovalined on the fixture chain, connected over loopback: A holds
the fixture coins and pays B; both wallets agree on every figure before and
after the payments are mined, across a restart of both; an account's exact
balance passes sendfrom and one unit more does not; moves shift account
balances; a locked output and one below the minimum input are never spent."""

import json

import framework
from framework import RPCError, TovalineTestCase, wait_until
from test_mining import solve, wait_for_work

MINER_SECRET = framework.fixture()["keys"][0]["secret"]



def outpoint(entry):
    return entry["txid"], entry["vout"]


class TwoNodes(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.a = self.fixture_node("a", listen=True)
        self.b = self.fixture_node("b", listen=True)
        self.start_both()
        self.a.rpc("importprivkey", MINER_SECRET, "miner")

    def start_both(self):
        self.a.start("-miningprivkey=%s" % MINER_SECRET)
        self.b.start("-connect=127.0.0.1:%d" % self.a.port)
        wait_until(lambda: self.a.rpc("getconnectioncount") == 1 and self.b.rpc("getconnectioncount") == 1,
                   120, "the nodes to connect")

    def restart_both(self):
        self.assertEqual(self.b.stop(), 0)
        self.assertEqual(self.a.stop(), 0)
        self.start_both()

    def assertRPCError(self, code, message, node, method, *params):
        with self.assertRaises(RPCError) as raised:
            node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def wait_for_pools(self, *txids):
        for node in (self.a, self.b):
            wait_until(lambda: set(txids) <= set(node.rpc("getrawmempool")), 120, "%s in every pool" % (txids,))

    def mine_one_block(self):
        """One block on A holding A's pool, then on B too."""
        height = self.a.rpc("getblockcount")
        self.assertIs(self.a.rpc("getwork", solve(wait_for_work(self.a))), True)
        self.assertEqual(self.a.rpc("getblockcount"), height + 1)
        wait_until(lambda: self.b.rpc("getblockcount") == height + 1, 120, "B to take the block")
        self.assertEqual(self.a.rpc("getrawmempool"), [])
        wait_until(lambda: self.b.rpc("getrawmempool") == [], 120, "B's pool to empty")

    def coins(self, node, *labels):
        """(txid, vout) -> (amount, confirmations) of node's unspent outputs
        at any depth, those of the given labels only when labels are named."""
        return {outpoint(entry): (entry["amount"], entry["confirmations"])
                for entry in node.rpc("listunspent", 0)
                if not labels or entry.get("account") in labels}

    def inputs(self, node, txid):
        return {outpoint(txin) for txin in node.rpc("getrawtransaction", txid, 1)["vin"]}

    def entry(self, node, txid, category):
        """The one entry of txid and category in node's whole history."""
        found = [entry for entry in node.rpc("listtransactions", "*", 1000)
                 if entry.get("txid") == txid and entry["category"] == category]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def figures(self):
        """What each wallet shows of its money, compared across a restart."""
        return [(node.rpc("getbalance"), node.rpc("getbalance", "*", 0), sorted(self.coins(node).items()),
                 node.rpc("listtransactions", "*", 1000), node.rpc("listaccounts"),
                 node.rpc("listreceivedbyaddress"))
                for node in (self.a, self.b)]

    def test_payments_between_two_wallets(self):
        a, b = self.a, self.b
        pay = b.rpc("getnewaddress", "pay")
        many1, many2 = b.rpc("getnewaddress", "many1"), b.rpc("getnewaddress", "many2")
        charged = b.rpc("getnewaddress", "charged")

        # A pays B; both see it unconfirmed.
        before = a.rpc("getbalance")
        paid = a.rpc("sendtoaddress", pay, 5, "for the rent", "bob")
        self.wait_for_pools(paid)
        spent = before - a.rpc("getbalance")
        self.assertTrue(5 <= spent <= 5.1, spent)  # the amount and a fee (none when free)
        wait_until(lambda: self.coins(b, "pay"), 120, "B to hear of the payment")
        self.assertEqual(list(self.coins(b, "pay").values()), [(5.0, 0)])
        self.assertEqual(b.rpc("getbalance", "pay"), 0.0)
        self.assertEqual(b.rpc("getbalance", "pay", 0), 5.0)
        sent = self.entry(a, paid, "send")
        self.assertEqual((sent["address"], sent["amount"], sent["confirmations"], sent["comment"], sent["to"]),
                         (pay, -5.0, 0, "for the rent", "bob"))
        wait_until(lambda: [entry["txid"] for entry in b.rpc("listtransactions")] == [paid], 120,
                   "B to list the payment")
        received = self.entry(b, paid, "receive")
        self.assertEqual((received["account"], received["address"], received["amount"], received["confirmations"]),
                         ("pay", pay, 5.0, 0))
        self.assertNotIn("blockhash", received)

        self.mine_one_block()
        self.assertEqual(list(self.coins(b, "pay").values()), [(5.0, 1)])
        self.assertEqual((b.rpc("getbalance"), b.rpc("getbalance", "pay")), (5.0, 5.0))
        block = a.rpc("getbestblockhash")
        in_block = [{name: entry[name] for name in ("confirmations", "blockhash", "blockindex", "blocktime")}
                    for entry in (self.entry(a, paid, "send"), self.entry(b, paid, "receive"))]
        self.assertEqual(in_block[0], in_block[1])
        self.assertEqual((in_block[0]["confirmations"], in_block[0]["blockhash"]), (1, block))
        self.assertEqual(in_block[0]["blocktime"], a.rpc("getblock", block)["time"])
        self.assertEqual(b.rpc("getreceivedbyaddress", pay), 5.0)
        self.assertEqual([(entry["address"], entry["account"], entry["amount"], entry["confirmations"])
                          for entry in b.rpc("listreceivedbyaddress")], [(pay, "pay", 5.0, 1)])
        self.assertEqual(b.rpc("listaccounts")["pay"], 5.0)
        on_a, on_b = a.rpc("gettransaction", paid), b.rpc("gettransaction", paid)
        self.assertEqual((on_b["amount"], on_b["confirmations"]), (5.0, 1))
        self.assertNotIn("fee", on_b)
        self.assertEqual((on_a["amount"], on_a["confirmations"]), (-5.0, 1))
        self.assertLessEqual(on_a["fee"], 0)
        self.assertAlmostEqual(spent, 5 - on_a["fee"], places=8)
        self.assertEqual(on_a["blockhash"], on_b["blockhash"])

        # Accounts on A: moves shift them; sendfrom passes the exact balance.
        self.assertIs(a.rpc("move", "miner", "a", 3), True)
        self.assertIs(a.rpc("move", "a", "b", 1, 1, "to b"), True)
        self.assertEqual((a.rpc("getbalance", "a"), a.rpc("getbalance", "b")), (2.0, 1.0))
        self.assertRPCError(-6, "Account has insufficient funds", a, "sendfrom", "b", charged, 1.00000001)
        from_b = a.rpc("sendfrom", "b", charged, 1, 1, "charged to b", "b's payee")
        self.assertLess(a.rpc("getbalance", "b"), 0.0)  # the fee too is charged to b
        self.assertEqual(a.rpc("getbalance", "a"), 2.0)
        accounts = a.rpc("listaccounts")
        self.assertEqual(accounts["a"], 2.0)
        self.assertEqual(accounts["b"], a.rpc("getbalance", "b"))
        self.assertEqual([(entry["category"], entry["amount"], entry["otheraccount"], entry["comment"])
                          for entry in a.rpc("listtransactions", "a")],
                         [("move", 3.0, "miner", ""), ("move", -1.0, "b", "to b")])

        # A repeated recipient in the raw request body: -8 on the second.
        body = '{"jsonrpc": "1.0", "id": 7, "method": "sendmany", "params": ["miner", {"%s": 1, "%s": 2}]}' % (
            many1, many1)
        _, reply = a.rpc_raw(body.encode())
        self.assertEqual(json.loads(reply)["error"],
                         {"code": -8, "message": "Invalid parameter, duplicated address: " + many1})

        many = a.rpc("sendmany", "miner", {many1: 1, many2: 0.4}, 1, "two at once")
        self.wait_for_pools(from_b, many)
        self.assertEqual(set(a.rpc("getrawmempool")), {from_b, many})
        self.mine_one_block()
        self.assertEqual(sorted(self.coins(b).values()), [(0.4, 1), (1.0, 1), (1.0, 1), (5.0, 2)])
        self.assertEqual(b.rpc("getbalance"), 7.4)
        self.assertEqual([b.rpc("getbalance", label) for label in ("many1", "many2", "charged")], [1.0, 0.4, 1.0])
        details = a.rpc("gettransaction", many)["details"]
        self.assertEqual(sorted((entry["address"], entry["amount"]) for entry in details),
                         sorted([(many1, -1.0), (many2, -0.4)]))
        self.assertEqual([b.rpc("getreceivedbyaddress", address) for address in (many1, many2, charged)],
                         [1.0, 0.4, 1.0])

        # Both restarted: the same figures.
        shown = self.figures(), a.rpc("getbalance", "a"), a.rpc("getbalance", "b")
        self.restart_both()
        self.assertEqual((self.figures(), a.rpc("getbalance", "a"), a.rpc("getbalance", "b")), shown)

        # B locks its largest coin and ignores coins below 0.5.
        by_amount = {amount: key for key, (amount, _) in self.coins(b).items()}
        ones = {key for key, (amount, _) in self.coins(b).items() if amount == 1.0}
        large, small = by_amount[5.0], by_amount[0.4]
        self.assertIs(b.rpc("lockunspent", False, [{"txid": large[0], "vout": large[1]}]), True)
        self.assertIs(b.rpc("setmininput", 0.5), True)
        back = a.rpc("getnewaddress")
        self.assertRPCError(-4, "Insufficient funds", b, "sendtoaddress", back, 2.5)
        first = b.rpc("sendtoaddress", back, 1.5)
        self.assertEqual(self.inputs(b, first), ones)
        self.assertIs(b.rpc("setmininput", 0), True)
        second = b.rpc("sendtoaddress", back, 0.3)
        self.assertIn(small, self.inputs(b, second))
        for txid in (first, second):
            self.assertNotIn(large, self.inputs(b, txid))
        self.wait_for_pools(first, second)


if __name__ == "__main__":
    framework.main()

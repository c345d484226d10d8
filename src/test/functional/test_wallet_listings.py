"""The wallet's history over loopback RPC from a real tovalined process on
the fixture chain, whose 150 coinbases pay the imported key: the coinbase
categories by depth, listsinceblock from a block, from garbage and with a
target, a payment to the wallet itself in listtransactions and
gettransaction, the same listings after a restart, and bad parameters
refused with their codes."""

import framework
from framework import RPCError, TovalineTestCase

ZERO_ID = "0" * 64


class WalletListings(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.node = self.funded_fixture_node()
        self.height = self.node.rpc("getblockcount")

    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(RPCError) as raised:
            self.node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def test_coinbases_and_listsinceblock(self):
        node, height = self.node, self.height
        maturity = framework.fixture()["coinbaseMaturity"]
        since = node.rpc("listsinceblock")
        self.assertEqual(list(since), ["transactions", "lastblock"])
        self.assertEqual(since["lastblock"], node.rpc("getbestblockhash"))
        entries = since["transactions"]
        self.assertEqual(len(entries), height)
        for entry in entries:
            self.assertEqual(list(entry)[:6], ["account", "address", "category", "amount", "confirmations",
                                               "generated"])
            self.assertEqual(entry["account"], "miner")
            expected = "generate" if entry["confirmations"] >= maturity else "immature"
            self.assertEqual(entry["category"], expected)
        self.assertEqual(sum(entry["category"] == "generate" for entry in entries), height + 1 - maturity)

        below_tip = node.rpc("getblockhash", height - 1)
        recent = node.rpc("listsinceblock", below_tip)["transactions"]
        self.assertEqual([entry["blockhash"] for entry in recent], [node.rpc("getbestblockhash")])
        self.assertEqual(len(node.rpc("listsinceblock", "not a block id")["transactions"]), height)
        for target, last in [(6, node.rpc("getblockhash", height - 5)), (height + 1, node.rpc("getblockhash", 0)),
                             (height + 2, ZERO_ID), (4294967297, ZERO_ID)]:
            with self.subTest(target=target):
                self.assertEqual(node.rpc("listsinceblock", below_tip, target)["lastblock"], last)

        # The oldest two of the newest three, oldest first.
        page = node.rpc("listtransactions", "*", 2, 1)
        self.assertEqual([entry["confirmations"] for entry in page], [3, 2])

    def test_payment_to_itself_survives_a_restart(self):
        node = self.node
        own = node.rpc("getnewaddress", "self")
        self.assertTrue(node.rpc("settxfee", 0.001))
        txid = node.rpc("sendtoaddress", own, 2.5, "to myself", "me")
        newest = node.rpc("listtransactions", "*", 2)
        self.assertEqual([(entry["category"], entry["account"]) for entry in newest],
                         [("receive", "self"), ("send", "")])
        self.assertEqual([entry["txid"] for entry in newest], [txid, txid])
        send = newest[1]
        self.assertEqual(list(send), ["account", "address", "category", "amount", "fee", "confirmations", "txid",
                                      "time", "timereceived", "comment", "to"])
        self.assertEqual((send["address"], send["amount"], send["comment"], send["to"]),
                         (own, -2.5, "to myself", "me"))
        self.assertEqual(send["fee"], -0.001)

        detail = node.rpc("gettransaction", txid)
        self.assertEqual(list(detail), ["amount", "fee", "confirmations", "txid", "time", "timereceived", "comment",
                                        "to", "details"])
        self.assertEqual((detail["amount"], detail["fee"]), (0.0, send["fee"]))
        self.assertEqual([entry["category"] for entry in detail["details"]], ["send", "receive"])
        unconfirmed = node.rpc("listsinceblock", node.rpc("getbestblockhash"))["transactions"]
        self.assertEqual(sorted(entry["category"] for entry in unconfirmed), ["receive", "send"])

        before = node.rpc("listtransactions", "*", 5)
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertEqual(node.rpc("listtransactions", "*", 5), before)
        self.assertEqual(node.rpc("gettransaction", txid), detail)

    def test_bad_parameters_are_refused(self):
        help_text = ("listtransactions [account] [count=10] [from=0]\nReturns up to [count] most recent "
                     "transactions skipping the first [from] transactions for account [account].")
        for code, message, method, params in [
            (-8, "Negative count", "listtransactions", ("*", -1, -1)),
            (-8, "Negative from", "listtransactions", ("*", 10, -1)),
            (-1, help_text, "listtransactions", ("*", 1, 2, 3)),
            (-1, "value is type str, expected int", "listtransactions", ("*", "10")),
            (-8, "Invalid parameter", "listsinceblock", ("", 0)),
            (-1, "value is type int, expected str", "listsinceblock", (5,)),
            (-5, "Invalid or non-wallet transaction id", "gettransaction", (ZERO_ID,)),
            (-1, "value is type null, expected str", "gettransaction", (None,)),
        ]:
            with self.subTest(method=method, params=params):
                self.assertRPCError(code, message, method, *params)
        self.assertEqual(self.node.rpc("listtransactions", "nobody"), [])


if __name__ == "__main__":
    framework.main()

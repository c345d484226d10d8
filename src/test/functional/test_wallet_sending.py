"""Paying from the wallet of a real tovalined process over loopback RPC: the
fixture chain's coinbase key imported, balances by account, payments that
reach the memory pool, moves between accounts that survive a restart, and
bad parameters refused with their codes."""

import framework
from framework import RPCError, TovalineTestCase


class WalletSending(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.node = self.funded_fixture_node()

    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(RPCError) as raised:
            self.node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def test_payments_reach_the_pool_and_are_charged_to_their_accounts(self):
        node = self.node
        total = node.rpc("getbalance")
        self.assertGreater(total, 0)
        self.assertEqual(node.rpc("getbalance", "miner"), node.rpc("getbalance", "*"))

        to = node.rpc("getnewaddress", "savings")
        txid = node.rpc("sendtoaddress", to, 1.5, "first", "me")
        self.assertIn(txid, node.rpc("getrawmempool"))
        self.assertEqual(node.rpc("getbalance", "savings", 0), 1.5)
        self.assertEqual(node.rpc("getbalance", "savings"), 0.0)

        a, b = node.rpc("getnewaddress", "a"), node.rpc("getnewaddress", "b")
        many = node.rpc("sendmany", "miner", {a: 2, b: 3}, 1, "split")
        self.assertIn(many, node.rpc("getrawmempool"))
        self.assertEqual((node.rpc("getbalance", "a", 0), node.rpc("getbalance", "b", 0)), (2.0, 3.0))
        sent = node.rpc("sendfrom", "miner", node.rpc("getnewaddress"), 0.25)
        self.assertIn(sent, node.rpc("getrawmempool"))

        self.assertTrue(node.rpc("move", "a", "c", 5, 1, "more than a holds"))
        self.assertEqual(node.rpc("getbalance", "a", 0), -3.0)
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertEqual((node.rpc("getbalance", "a", 0), node.rpc("getbalance", "c")), (-3.0, 5.0))

    def test_bad_parameters_are_refused(self):
        to = self.node.rpc("getnewaddress")
        for code, message, method, params in [
            (-5, "Invalid Tovaline address", "sendtoaddress", ("nonsense", 1)),
            (-3, "Invalid amount", "sendtoaddress", (to, 0)),
            (-4, "Insufficient funds", "sendtoaddress", (to, 21000000)),
            (-11, "Invalid account name", "sendfrom", ("*", to, 1)),
            (-6, "Account has insufficient funds", "sendfrom", ("empty", to, 1)),
            (-5, "Invalid Tovaline address: nonsense", "sendmany", ("", {to: 1, "nonsense": 1})),
            (-1, "value is type str, expected int", "getbalance", ("", "1")),
            (-3, "Invalid amount", "setmininput", (-1,)),
        ]:
            with self.subTest(method=method, params=params):
                self.assertRPCError(code, message, method, *params)
        self.assertEqual(self.node.rpc("getrawmempool"), [])
        self.assertTrue(self.node.rpc("setmininput", 0))


if __name__ == "__main__":
    framework.main()

"""getinfo's members with no wallet, a plain one and an encrypted one;
importprivkey of the fixture chain's key into a fresh wallet, whose rescan
finds the key's coinbases; listaddressgroupings of the imported address."""

import json

import framework
from framework import RPCError, TovalineTestCase

COMMON_HEAD = ["version", "protocolversion"]
WALLET_HEAD = ["walletversion", "balance"]
CHAIN = ["blocks", "timeoffset", "connections", "proxy", "difficulty", "networkhashps", "moneysupply", "testnet"]
POOL = ["keypoololdest", "keypoolsize"]
FEES = ["paytxfee", "mininput"]
TAIL = ["errors", "donation"]


def member_names(raw_reply):
    """The member names of the reply's "result" object in their order."""
    pairs = json.loads(raw_reply, object_pairs_hook=lambda items: items)
    result = dict(pairs)["result"]
    return [name for name, _ in result]


class Status(TovalineTestCase):
    def getinfo_members(self, node):
        _, body = node.rpc_raw('{"method": "getinfo", "params": [], "id": 1}')
        return member_names(body)

    def test_getinfo_members_follow_the_wallet_state(self):
        node = self.new_node()
        node.start("-disablewallet")
        self.assertEqual(self.getinfo_members(node), COMMON_HEAD + CHAIN + FEES + TAIL)
        info = node.rpc("getinfo")
        self.assertEqual((info["blocks"], info["proxy"], info["testnet"]), (0, "", True))
        self.assertEqual((info["paytxfee"], info["mininput"]), (0.0, 0.00001))
        with self.assertRaises(RPCError) as raised:
            node.rpc("getinfo", 1)
        self.assertEqual(raised.exception.code, -1)
        self.assertEqual(node.stop(), 0)

        node.start()
        self.assertEqual(self.getinfo_members(node), COMMON_HEAD + WALLET_HEAD + CHAIN + POOL + FEES + TAIL)
        self.assertEqual(node.rpc("getinfo")["keypoolsize"], 101)
        node.rpc("encryptwallet", "status pass")
        self.assertEqual(node.wait(), 0)

        node.start()
        self.assertEqual(self.getinfo_members(node),
                         COMMON_HEAD + WALLET_HEAD + CHAIN + POOL + FEES + ["unlocked_until"] + TAIL)
        self.assertEqual(node.rpc("getinfo")["unlocked_until"], 0)
        self.assertEqual(node.stop(), 0)

    def test_imported_key_is_found_by_the_rescan_and_grouped(self):
        key = framework.fixture()["keys"][0]
        node = self.fixture_node()
        node.start()
        self.assertEqual(node.rpc("getinfo")["balance"], 0.0)
        for bad in ("not a key", key["address"], key["secret"][:-1] + "x"):
            with self.assertRaises(RPCError) as raised:
                node.rpc("importprivkey", bad)
            self.assertEqual((raised.exception.code, raised.exception.message), (-5, "Invalid private key"))

        self.assertIsNone(node.rpc("importprivkey", key["secret"], "miner"))
        balance = node.rpc("getinfo")["balance"]
        self.assertGreater(balance, 0.0)
        self.assertEqual(node.rpc("getaccount", key["address"]), "miner")
        self.assertEqual(node.rpc("dumpprivkey", key["address"]), key["secret"])
        groups = node.rpc("listaddressgroupings")
        self.assertIn([[key["address"], balance, "miner"]], groups)

        # A key already held is refused, its new label kept, nothing rescanned.
        with self.assertRaises(RPCError) as raised:
            node.rpc("importprivkey", key["secret"], "relabelled", False)
        self.assertEqual((raised.exception.code, raised.exception.message), (-4, "Error adding key to wallet"))
        self.assertEqual(node.rpc("getaccount", key["address"]), "relabelled")
        self.assertEqual(node.stop(), 0)

        node.start()
        self.assertEqual(node.rpc("getinfo")["balance"], balance)
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

"""Wallet commands through real tovalined processes over loopback RPC:
encryption that stops the node and a timed unlock that ends by itself,
passphrase changes that survive a restart, output locks that a restart
empties, backups that a new node starts on (and a backup onto the live file
refused), messages signed on one node and verified on a node without a
wallet, and multisignature addresses of the wallet."""

import os
import shutil
import time

import framework
from framework import RPCError, TovalineTestCase

# A signature of MESSAGE by the fixture chain's block-signing key.
MESSAGE = "Tovaline test message"
SIGNATURE = "G8ARtkMeHHN7swEwdnx7PRKjy80hTWB3G2OuedmY1uCjIh+ou1zP9GIZpWPjjg3PWmGwJHnErY47WI2cF9OmXgk="


class WalletCommands(TovalineTestCase):
    def assertRPCError(self, node, code, message, method, *params):
        with self.assertRaises(RPCError) as raised:
            node.rpc(method, *params)
        self.assertEqual((raised.exception.code, raised.exception.message), (code, message))

    def test_output_locks_last_until_restart(self):
        node = self.new_node()
        node.start()
        txid = "AB" * 32
        self.assertTrue(node.rpc("lockunspent", False, [{"txid": txid, "vout": 1}, {"txid": txid, "vout": 0}]))
        self.assertEqual(node.rpc("listlockunspent"),
                         [{"txid": txid.lower(), "vout": 0}, {"txid": txid.lower(), "vout": 1}])
        self.assertRPCError(node, -8, "Invalid parameter, vout out of range",
                            "lockunspent", True, [{"txid": txid, "vout": 0}, {"txid": txid, "vout": 4294967297}])
        self.assertEqual(node.rpc("listlockunspent"), [{"txid": txid.lower(), "vout": 1}])
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertEqual(node.rpc("listlockunspent"), [])
        self.assertEqual(node.stop(), 0)

    def test_backup_serves_a_new_node_and_never_overwrites_the_live_file(self):
        node = self.new_node()
        node.start()
        addresses = sorted(node.rpc("getnewaddress", "kept") for _ in range(3))
        backups = os.path.join(self.root, "backups")
        os.makedirs(backups)
        self.assertIsNone(node.rpc("backupwallet", backups))
        copy = os.path.join(backups, "wallet.dat")
        self.assertTrue(os.path.isfile(copy))
        self.assertEqual(os.stat(copy).st_mode & 0o777, 0o600)

        live = os.path.join(node.netdir, "wallet.dat")
        size = os.path.getsize(live)
        for target in (live, node.netdir, os.path.join(node.netdir, ".", "wallet.dat")):
            self.assertRPCError(node, -4, "Error: Wallet backup failed!", "backupwallet", target)
        self.assertRPCError(node, -4, "Error: Wallet backup failed!", "backupwallet",
                            os.path.join(self.root, "missing", "dir", "wallet.dat"))
        self.assertEqual(os.path.getsize(live), size)
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertNotIn("Error loading wallet.dat", node.debug_log())
        self.assertEqual(node.stop(), 0)

        restored = self.new_node("restored")
        os.makedirs(restored.netdir, exist_ok=True)
        shutil.copy(copy, os.path.join(restored.netdir, "wallet.dat"))
        restored.start()
        self.assertNotIn("Error loading wallet.dat", restored.debug_log())
        self.assertEqual(restored.rpc("listlockunspent"), [])
        self.assertEqual(sorted(restored.rpc("getaddressesbyaccount", "kept")), addresses)
        self.assertTrue(restored.rpc("validateaddress", addresses[0])["ismine"])
        self.assertEqual(restored.stop(), 0)

    def test_encryption_timed_unlock_and_passphrase_change(self):
        node = self.new_node()
        node.start()
        address = node.rpc("getnewaddress", "main")
        self.assertEqual(node.rpc("encryptwallet", "first pass"),
                         "wallet encrypted; Tovaline server stopping, restart to run with encrypted wallet. "
                         "The keypool has been flushed, you need to make a new backup.")
        self.assertEqual(node.wait(), 0)

        node.start()
        self.assertRPCError(node, -13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                            "signmessage", address, "hi")
        self.assertRPCError(node, -14, "Error: The wallet passphrase entered was incorrect.",
                            "walletpassphrase", "wrong", 2)
        # Long enough to sign on a loaded machine; the relock is then awaited, not guessed.
        self.assertIsNone(node.rpc("walletpassphrase", "first pass", 5))
        signature = node.rpc("signmessage", address, "hi")
        self.assertTrue(node.rpc("verifymessage", address, signature, "hi"))
        deadline = time.monotonic() + 60
        while node.rpc("getinfo").get("unlocked_until", 0) != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertRPCError(node, -13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                            "signmessage", address, "hi")

        self.assertIsNone(node.rpc("walletpassphrasechange", "first pass", "second pass"))
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertRPCError(node, -14, "Error: The wallet passphrase entered was incorrect.",
                            "walletpassphrase", "first pass", 2)
        self.assertIsNone(node.rpc("walletpassphrase", "second pass", 100))
        self.assertIsNone(node.rpc("walletlock"))
        self.assertRPCError(node, -13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                            "keypoolrefill")
        self.assertEqual(node.stop(), 0)

    def test_multisig_address_of_the_wallet(self):
        node = self.new_node()
        node.start()
        keys = [node.rpc("getnewaddress") for _ in range(3)]
        multisig = node.rpc("addmultisigaddress", 2, keys, "joint")
        info = node.rpc("validateaddress", multisig)
        self.assertEqual(info, {"isvalid": True, "address": multisig, "ismine": True, "isscript": True,
                                "script": "multisig", "addresses": keys, "sigsrequired": 2, "account": "joint"})
        self.assertEqual(list(info), ["isvalid", "address", "ismine", "isscript", "script", "addresses",
                                      "sigsrequired", "account"])
        self.assertEqual(node.rpc("createmultisig", 2, keys)["address"], multisig)
        self.assertRPCError(node, -1, "too many keys supplied (got 17 keys, but at most 16 are allowed)",
                            "createmultisig", 1, keys * 5 + keys[:2])
        self.assertEqual(node.stop(), 0)
        node.start()
        self.assertEqual(node.rpc("getaddressesbyaccount", "joint"), [multisig])
        self.assertEqual(node.stop(), 0)

    def test_verify_without_a_wallet(self):
        node = self.new_node(conf={"disablewallet": "1"})
        node.start()
        address = framework.fixture()["keys"][0]["address"]
        self.assertTrue(node.rpc("verifymessage", address, SIGNATURE, MESSAGE))
        self.assertFalse(node.rpc("verifymessage", address, SIGNATURE, MESSAGE + "."))
        self.assertRPCError(node, -5, "Malformed base64 encoding", "verifymessage", address, "abc", MESSAGE)
        self.assertRPCError(node, -32601, "Method not found (disabled)", "signmessage", address, MESSAGE)
        self.assertFalse(node.rpc("validateaddress", address)["ismine"])

        signer = self.new_node("signer")
        signer.start()
        own = signer.rpc("getnewaddress")
        for message in ("", "line one\nline two", "nul \u0000 inside"):
            signature = signer.rpc("signmessage", own, message)
            self.assertEqual(len(signature), 88)
            self.assertTrue(node.rpc("verifymessage", own, signature, message))
            self.assertFalse(node.rpc("verifymessage", own, signature, message + " "))
        self.assertEqual(signer.stop(), 0)
        self.assertEqual(node.stop(), 0)

    def test_unencrypted_wallet_hides_the_unlock_commands(self):
        node = self.new_node()
        node.start()
        listing = node.rpc("help")
        self.assertNotIn("walletlock", listing)
        self.assertIn("signmessage", listing)
        self.assertRPCError(node, -15, "Error: running with an unencrypted wallet, but walletlock was called.",
                            "walletlock")
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

"""The wallet file with real tovalined processes: created on a fresh start
with a default key from the key pool labelled "",
its environment removed by an orderly stop, loaded again after kill -9, salvaged with
a warning when damaged, and left alone with "-disablewallet"."""

import os
import signal

import framework
from framework import TovalineTestCase

PAGE = 4096


class WalletFile(TovalineTestCase):
    def start_and_wait(self, node, *args):
        node.start(*args, wait_rpc=False)
        node.wait_for_log(r"Done loading")

    def test_fresh_start_stop_and_restart_after_kill(self):
        node = self.new_node()
        self.start_and_wait(node)
        wallet = os.path.join(node.netdir, "wallet.dat")
        self.assertTrue(os.path.exists(wallet))
        self.assertEqual(os.stat(wallet).st_mode & 0o777, 0o600)
        self.assertEqual(node.terminate(), 0)
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "database")))
        self.assertIn("Flush(true)", node.debug_log())

        self.start_and_wait(node)
        os.kill(node.pid, signal.SIGKILL)
        node.wait()
        self.start_and_wait(node)
        log = node.debug_log()
        self.assertNotIn("Error loading wallet.dat", log)
        self.assertNotIn("wallet.dat corrupt", log)
        self.assertEqual(node.terminate(), 0)

    def test_first_run_makes_a_default_key_labelled_empty(self):
        node = self.new_node()
        self.start_and_wait(node, "-keypool=5")
        self.assertEqual(node.terminate(), 0)
        wallet = framework.testtool("wallet", "-datadir=%s" % node.datadir, "-testnet")
        self.assertTrue(wallet["defaultkey"].startswith(("m", "n")), wallet)  # a test-network key address
        self.assertEqual(wallet["labels"], {wallet["defaultkey"]: ""})
        self.assertEqual(wallet["keypoolsize"], 5)  # topped up to 6, one taken
        log = node.debug_log()
        self.assertIn("keypool reserve 1", log)
        self.assertIn("keypool keep 1", log)

        # Not a first run any more: the same default key, no new label.
        self.start_and_wait(node, "-keypool=5")
        self.assertEqual(node.terminate(), 0)
        self.assertEqual(framework.testtool("wallet", "-datadir=%s" % node.datadir, "-testnet"), wallet)

    def test_a_damaged_file_is_salvaged_with_a_warning(self):
        node = self.new_node()
        self.start_and_wait(node)
        self.assertEqual(node.terminate(), 0)
        wallet = os.path.join(node.netdir, "wallet.dat")
        with open(wallet, "r+b") as file:
            data = bytearray(file.read())
            # The btree's meta page: its counts.
            data[2 * PAGE + 28:2 * PAGE + 48] = b"\xa5" * 20
            file.seek(0)
            file.write(data)
        self.start_and_wait(node)
        self.assertIn("Warning: wallet.dat corrupt, data salvaged!", node.debug_log())
        backups = [name for name in os.listdir(node.netdir) if name.startswith("wallet.") and name.endswith(".bak")]
        self.assertEqual(len(backups), 1)
        self.assertEqual(node.terminate(), 0)

    def test_disabled_wallet_makes_no_file(self):
        node = self.new_node()
        self.start_and_wait(node, "-disablewallet")
        self.assertIn("Wallet disabled!", node.debug_log())
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "wallet.dat")))
        self.assertEqual(node.terminate(), 0)


if __name__ == "__main__":
    framework.main()

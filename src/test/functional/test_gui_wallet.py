"""tovaline-qt as a real process on its own X server: the help and a missing
data directory end it with 1; on a copy of the fixture chain it starts,
serves RPC with "-server", holds the fixture coins once the key is
imported, pays a real tovalined joined over loopback and receives from it,
quits on Ctrl+Q with exit 0 and its geometry stored; a second start on
the same directory gets the lock error box and exit 1, a third with a
payment link hands it over and exits 0 at once. The RPC password
given on the command line is not left in the process's argument list."""

import os
import subprocess

import framework
from framework import TovalineTestCase, wait_until
from test_mining import solve, wait_for_work

MINER_SECRET = framework.fixture()["keys"][0]["secret"]



class GuiWallet(TovalineTestCase):
    def test_help_and_missing_data_directory(self):
        xserver = self.x_server()
        node = framework.QtNode(self.root, "qt0", xserver)
        self.nodes.append(node)
        done = node.run("-?")
        self.assertEqual(done.returncode, 1)
        self.assertIn("-server", done.stdout)

        missing = os.path.join(self.root, "no-such-directory")
        process = subprocess.Popen([framework.TOVALINE_QT, "-datadir=%s" % missing], env=node.env(),
                                   cwd=node.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        node.tracked_pids.add(process.pid)
        box = xserver.wait_window("^Tovaline$")
        xserver.press(box, "Return")
        self.assertEqual(process.wait(framework.scaled(30)), 1)

    def test_runs_pays_receives_and_quits(self):
        xserver = self.x_server()
        qt = self.qt_fixture_node(xserver, listen=True)
        qt.start("-rpcpassword=%s" % qt.rpc_password)
        with open("/proc/%d/cmdline" % qt.pid, "rb") as cmdline:
            self.assertNotIn(qt.rpc_password.encode(), cmdline.read())
        window = xserver.wait_window("Tovaline - Wallet")

        qt.rpc("importprivkey", MINER_SECRET, "miner")
        self.assertGreater(qt.rpc("getbalance"), 0)

        peer = self.fixture_node("peer")
        peer.start("-connect=127.0.0.1:%d" % qt.port, "-miningprivkey=%s" % MINER_SECRET)
        # Both sides past the version handshake, or the payment's inventory
        # would go out before the peer listens.
        wait_until(lambda: all(len(node.rpc("getpeerinfo")) == 1 and node.rpc("getpeerinfo")[0]["version"] > 0
                               for node in (qt, peer)), 60, "the nodes to connect")
        txid = qt.rpc("sendtoaddress", peer.rpc("getnewaddress"), 1.5)
        wait_until(lambda: txid in peer.rpc("getrawmempool"), 120, "the payment in the peer's pool")
        height = peer.rpc("getblockcount")
        self.assertIs(peer.rpc("getwork", solve(wait_for_work(peer))), True)
        wait_until(lambda: qt.rpc("getblockcount") == height + 1, 120, "the block on the desktop wallet")
        self.assertEqual(peer.rpc("getbalance"), 1.5)
        self.assertEqual(qt.rpc("gettransaction", txid)["confirmations"], 1)

        back = peer.rpc("sendtoaddress", qt.rpc("getnewaddress"), 0.5)
        wait_until(lambda: any(entry["txid"] == back for entry in qt.rpc("listtransactions", "*", 50)), 120,
                   "the payment back in the desktop wallet")

        # A second start on the directory: the lock error box, exit 1.
        second = subprocess.Popen(qt.base_args(), env=qt.env(), cwd=qt.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        qt.tracked_pids.add(second.pid)
        box = xserver.wait_window("Tovaline - Error")
        xserver.press(box, "Return")
        self.assertEqual(second.wait(framework.scaled(60)), 1)

        # A third start with a payment link hands it to the first and ends.
        third = subprocess.run(qt.base_args() + ["tovaline:%s?amount=0.25" % peer.rpc("getnewaddress")],
                               env=qt.env(), cwd=qt.dir, capture_output=True, timeout=framework.scaled(60))
        self.assertEqual(third.returncode, 0)

        xserver.press(window, "ctrl+q")
        self.assertEqual(qt.wait(framework.scaled(120)), 0)
        self.assertTrue(qt.debug_log().rstrip().endswith("Shutdown : done"))
        settings = os.path.join(qt.home, ".config", "Tovaline", "Tovaline-Qt-testnet.conf")
        with open(settings) as stored:
            text = stored.read()
        self.assertIn("nWindowPos", text)
        self.assertIn("nWindowSize", text)
        peer.stop()


if __name__ == "__main__":
    framework.main()

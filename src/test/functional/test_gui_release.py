"""The desktop wallet's release test: the whole desktop wallet, run as
tovaline-qt's entry runs it, on a copy of the fixture chain (test network,
its own HOME, the fixture key imported) and joined with -connect to a real
tovalined on loopback, worked through its widgets from inside the process
(the "release-wallet" role of tovaline-qt-tests, src/test/qt/
releasewallet.cpp). It shows the fixture's balance and history, pays the
peer through the send page (the question and the fee question answered),
shows the payment unconfirmed and then confirmed once the peer mines (six
blocks); the
peer has received it and the balance shown fell by the amount and the fee.
Again with an encrypted wallet: the send unlocks through the passphrase
dialog and the wallet is locked again afterwards."""

import json
import os
import subprocess

import framework
from framework import TovalineTestCase, wait_until
from test_mining import solve, wait_for_work

MINER_SECRET = framework.fixture()["keys"][0]["secret"]
QT_TESTS = os.path.join(os.path.dirname(framework.TOVALINE_QT), "tovaline-qt-tests")
COIN = 100000000
CONFIRMED_DEPTH = 6  # the history shows a payment confirmed from this depth



class GuiRelease(TovalineTestCase):
    def prepare_wallet(self, passphrase):
        """A fixture copy with the key imported (and the wallet encrypted);
        the balance and history the desktop wallet must show."""
        wallet = self.fixture_node("wallet")
        wallet.start()
        wallet.wait_for_log(r"Block import finished")
        wallet.rpc("importprivkey", MINER_SECRET, "miner")
        balance = round(wallet.rpc("getbalance") * COIN)
        txids = sorted(set(entry["txid"] for entry in wallet.rpc("listtransactions", "*", 100000)))
        if passphrase:
            wallet.rpc("encryptwallet", passphrase)
            self.assertEqual(wallet.wait(), 0)
        else:
            wallet.stop()
        return wallet, balance, txids

    def report(self, path):
        try:
            with open(path) as lines:
                return [json.loads(line) for line in lines if line.strip()]
        except FileNotFoundError:
            return []

    def step(self, path, name, process, seconds):
        def reached():
            if process.poll() is not None:
                return True
            return any(line.get("step") == name or "failed" in line for line in self.report(path))
        wait_until(reached, seconds, "step %s" % name)
        lines = self.report(path)
        failed = [line["failed"] for line in lines if "failed" in line]
        self.assertEqual(failed, [], "the driver gave up")
        found = [line for line in lines if line.get("step") == name]
        self.assertTrue(found, "the desktop wallet ended before step %s (exit %s)" % (name, process.poll()))
        return found[0]

    def pay_through_the_send_page(self, amount, passphrase=None):
        wallet, balance, txids = self.prepare_wallet(passphrase)
        peer = self.fixture_node("peer", listen=True)
        peer.start("-miningprivkey=%s" % MINER_SECRET)
        pay_to = peer.rpc("getnewaddress")

        xserver = self.x_server()
        report = os.path.join(self.root, "report.jsonl")
        go = os.path.join(self.root, "go")
        mined = os.path.join(self.root, "mined")
        env = xserver.env(wallet.env())
        env.update({
            "TOVALINE_RELEASE_REPORT": report,
            "TOVALINE_RELEASE_GO": go,
            "TOVALINE_RELEASE_MINED": mined,
            "TOVALINE_RELEASE_PAY_TO": pay_to,
            "TOVALINE_RELEASE_AMOUNT": amount,
            "TOVALINE_RELEASE_BALANCE": str(balance),
            "TOVALINE_RELEASE_HISTORY_TXS": str(len(txids)),
            "TOVALINE_RELEASE_PASSPHRASE": passphrase or "",
        })
        with open(wallet.stdout_path, "ab") as out, open(wallet.stderr_path, "ab") as err:
            process = subprocess.Popen([QT_TESTS, "--child=release-wallet", "-datadir=%s" % wallet.datadir,
                                        "-testnet", "-server=0", "-listen=0", "-connect=127.0.0.1:%d" % peer.port],
                                       env=env, cwd=wallet.dir, stdout=out, stderr=err)
        wallet.tracked_pids.add(process.pid)

        started = self.step(report, "started", process, 180)
        self.assertEqual(started["shown"]["balance"], balance)
        self.assertGreater(len(txids), 0)
        self.assertEqual(started["history_txids"], txids)
        self.assertEqual(started["shown"]["locked"], bool(passphrase))
        # Both sides past the version handshake before the payment goes out.
        wait_until(lambda: len(peer.rpc("getpeerinfo")) == 1 and peer.rpc("getpeerinfo")[0]["version"] > 0, 60,
                   "the desktop wallet to connect")
        open(go, "w").close()

        sent = self.step(report, "sent", process, 180)
        txid = sent["txid"]
        self.assertEqual(sent["typed_amount"], round(float(amount) * COIN))
        self.assertEqual(sent["boxes"][0], "Confirm send coins")
        self.assertEqual(sent["rows_after"], 1)
        self.assertTrue(sent["row_blank"])
        self.assertTrue(sent["status"].startswith("Unconfirmed (0 of 6"), sent["status"])
        self.assertEqual(sent["shown"]["locked"], bool(passphrase))

        wait_until(lambda: txid in peer.rpc("getrawmempool"), 120, "the payment in the peer's pool")
        for _ in range(CONFIRMED_DEPTH):
            self.assertIs(peer.rpc("getwork", solve(wait_for_work(peer))), True)
        open(mined, "w").close()
        confirmed = self.step(report, "confirmed", process, 180)
        self.assertTrue(confirmed["status"].startswith("Confirmed (%d confirmations)" % CONFIRMED_DEPTH),
                        confirmed["status"])
        self.assertEqual(process.wait(framework.scaled(120)), 0)

        self.assertEqual(round(peer.rpc("getreceivedbyaddress", pay_to) * COIN), round(float(amount) * COIN))
        # The wallet's own figures: the fee paid, and the balance after the
        # block (in which older coinbases of the fixture key matured).
        wallet.start()
        fee = -round(wallet.rpc("gettransaction", txid)["fee"] * COIN)
        balance_after_block = round(wallet.rpc("getbalance") * COIN)
        wallet.stop()
        self.assertGreaterEqual(fee, 0)
        self.assertEqual(sent["shown"]["balance"], balance - round(float(amount) * COIN) - fee)
        self.assertEqual(confirmed["shown"]["balance"], balance_after_block)
        peer.stop()
        return sent, confirmed, fee

    def test_pays_the_peer_through_the_send_page(self):
        # An output below a thousandth of a coin costs a fee: the fee question.
        sent, confirmed, fee = self.pay_through_the_send_page("0.0005")
        self.assertEqual(sent["boxes"], ["Confirm send coins", "Confirm transaction fee"])
        self.assertGreater(fee, 0)
        self.assertFalse(confirmed["shown"]["locked"])

    def test_an_encrypted_wallet_unlocks_for_the_send_and_locks_again(self):
        sent, confirmed, _ = self.pay_through_the_send_page("1.25", passphrase="release pass")
        self.assertEqual(sent["boxes"][0], "Confirm send coins")
        self.assertIn("Unlock wallet", sent["boxes"])
        self.assertTrue(sent["shown"]["locked"])
        self.assertTrue(confirmed["shown"]["locked"])


if __name__ == "__main__":
    framework.main()

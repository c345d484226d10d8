"""The desktop wallet's real start-up and run in the GUI tests' binary (the
entry's body, with a driver that reads widgets and models and acts as a
user), on a copy of the fixture chain with its key imported, joined over
loopback by a real tovalined that mines with getwork:

- the header shows the wallet's three balances, the footer's "Block Count:"
  the tip;
- a payment through the wallet model reaches the peer's pool, its address
  lands in the address table, and its row is red once in a block;
- the peer's payment back is a grey, bracketed row "Unconfirmed (0 of 6
  confirmations)" with one incoming notice "Amount: +..."; after a block it
  is "Unconfirmed (1 of 6 confirmations)" with the first ring icon, no
  longer grey; header and balances follow;
- a payment link handed over by a second start shows the send page with
  "Wallet" marked in the side bar;
- encrypted, a payment unlocks through the passphrase dialog, asks for its
  fee, pays and relocks;
- quitting (the action of Ctrl+Q) ends it with 0.

And the passphrase dialogs on a real wallet: encrypting from the window
ends the program with 0, a restart is locked, tovalined on the directory
opens it with that passphrase only; a wrong passphrase and a cancelled
dialog leave it locked with the dialog's texts; after a change only the
new passphrase opens it."""

import json
import os

import framework
from framework import RPCError, TovalineTestCase, wait_until
from test_mining import solve, wait_for_work

MINER_SECRET = framework.fixture()["keys"][0]["secret"]
COIN = 100000000
GREY = "#808080"
RED = "#ff0000"



def base_units(coins):
    return round(coins * COIN)


class ScenarioNode(framework.QtNode):
    """The wallet run by the GUI tests' binary in its "wallet-scenario" role;
    commands go through files in the node's channel directory."""

    program = framework.TOVALINE_QT_TESTS

    def __init__(self, root, name, xserver, listen=False):
        super().__init__(root, name, xserver, listen=listen)
        self.channel = os.path.join(self.dir, "channel")
        os.makedirs(self.channel, exist_ok=True)
        self.next_command = 0

    def start(self, *args, **options):
        # A new run's driver counts its commands from 0.
        for name in os.listdir(self.channel):
            os.remove(os.path.join(self.channel, name))
        self.next_command = 0
        return super().start(*args, **options)

    def base_args(self):
        return [self.program, "--child=wallet-scenario", self.channel, "-datadir=%s" % self.datadir]

    def command(self, cmd, timeout=60, **arguments):
        number = self.next_command
        self.next_command += 1
        request = dict(arguments, cmd=cmd)
        path = os.path.join(self.channel, "cmd-%d.json" % number)
        with open(path + ".tmp", "w") as out:
            json.dump(request, out)
        os.rename(path + ".tmp", path)
        reply = os.path.join(self.channel, "reply-%d.json" % number)
        wait_until(lambda: os.path.exists(reply) or not self.is_running(), timeout, "the reply to %s" % cmd)
        if not os.path.exists(reply):
            raise AssertionError("the wallet ended before answering %s" % cmd)
        with open(reply) as answer:
            return json.load(answer)

    def state_when(self, condition, what, seconds=120):
        def check():
            state = self.command("state")
            return state if state.get("window") and condition(state) else None
        return wait_until(check, seconds, what)


def row_of(state, txid):
    rows = [row for row in state["rows"] if row["txid"] == txid]
    return rows[0] if len(rows) == 1 else None


class GuiScenario(TovalineTestCase):
    def mine(self, peer, nodes):
        height = peer.rpc("getblockcount")
        self.assertIs(peer.rpc("getwork", solve(wait_for_work(peer))), True)
        for node in nodes:
            wait_until(lambda: node.rpc("getblockcount") == height + 1, 120, "the block on %s" % node.dir)

    def test_models_and_window_follow_a_real_peer(self):
        xserver = self.x_server(tray=True)
        qt = ScenarioNode(self.root, "qt0", xserver, listen=True)
        self.nodes.append(qt)
        framework.copy_fixture_into(qt)
        qt.start()
        qt.rpc("importprivkey", MINER_SECRET, "miner")
        tip = qt.rpc("getblockcount")

        def header_shows_balances(state):
            return (state["header"] == state["balances"] and
                    int(state["header"][0]) == base_units(qt.rpc("getbalance")) and
                    state["footer"] == ["Block Count:", str(qt.rpc("getblockcount"))])
        state = qt.state_when(header_shows_balances, "the header and footer to show the wallet and the tip")
        self.assertGreater(int(state["balances"][0]), 0)
        self.assertEqual(state["footer"][1], str(tip))

        mining_key = framework.testtool("newkey", "-testnet")["secret"]
        peer = self.fixture_node("peer")
        peer.start("-connect=127.0.0.1:%d" % qt.port, "-miningprivkey=%s" % mining_key)
        wait_until(lambda: all(len(node.rpc("getpeerinfo")) == 1 and node.rpc("getpeerinfo")[0]["version"] > 0
                               for node in (qt, peer)), 60, "the nodes to connect")

        # Paying through the wallet model.
        to_peer = peer.rpc("getnewaddress")
        sent = qt.command("send", address=to_peer, label="peer", amount=str(150000000))
        self.assertEqual(sent["code"], 0, sent)
        self.assertTrue(sent["unlocked"])
        self.assertEqual((sent["lockBefore"], sent["lockAfter"]), (0, 0))
        txid = sent["txid"]
        wait_until(lambda: txid in peer.rpc("getrawmempool"), 120, "the payment in the peer's pool")
        state = qt.state_when(lambda s: row_of(s, txid) is not None, "the payment's row")
        self.assertIn(["peer", to_peer], state["addresses"])
        self.assertEqual(row_of(state, txid)["status"], "Unconfirmed (0 of 6 confirmations)")

        self.mine(peer, (qt, peer))
        state = qt.state_when(lambda s: row_of(s, txid)["status"] == "Unconfirmed (1 of 6 confirmations)",
                              "the payment in a block")
        self.assertEqual(row_of(state, txid)["colour"], RED)
        self.assertEqual(peer.rpc("getbalance"), 1.5)

        # The peer pays back: a grey, bracketed row and one incoming notice.
        notices_before = len(state["notices"])
        back = peer.rpc("sendtoaddress", qt.rpc("getnewaddress"), 0.5)
        state = qt.state_when(lambda s: row_of(s, back) is not None, "the payment back in the table")
        row = row_of(state, back)
        self.assertEqual(row["status"], "Unconfirmed (0 of 6 confirmations)")
        self.assertEqual(row["colour"], GREY)
        self.assertEqual(row["amount"], "[0.50]")
        self.assertEqual(row["icon"], 0)
        state = qt.state_when(lambda s: len(s["notices"]) > notices_before, "the incoming notice", 30)
        incoming = [text for text in state["notices"][notices_before:] if "Amount: +" in text]
        self.assertEqual(len(incoming), 1, state["notices"])
        self.assertIn("Amount: +0.50", incoming[0])
        self.assertIn("Type: Received with", incoming[0])

        self.mine(peer, (qt, peer))
        state = qt.state_when(lambda s: row_of(s, back)["status"] == "Unconfirmed (1 of 6 confirmations)",
                              "the payment back in a block")
        row = row_of(state, back)
        self.assertEqual(row["icon"], 1)
        self.assertNotEqual(row["colour"], GREY)
        self.assertEqual(row["amount"], "0.50")
        qt.state_when(header_shows_balances, "the header to follow the balances")
        self.assertEqual(base_units(peer.rpc("getbalance")),
                         base_units(1.5 - 0.5 + peer.rpc("gettransaction", back)["fee"]))

        # A payment link handed over by a second start: the send page, "Wallet" marked.
        handed = qt.run("tovaline:%s?amount=0.25" % to_peer, timeout=60)
        self.assertEqual(handed.returncode, 0, handed.stderr)
        state = qt.state_when(lambda s: s["page"] == "send", "the send page after the hand-over")
        self.assertEqual(state["section"], 1)

        # Encrypted: the payment unlocks through the dialog, pays, relocks.
        encrypted = qt.command("encrypt", passphrase="correct horse")
        self.assertTrue(encrypted["ok"])
        self.assertEqual(encrypted["lock"], 1)
        qt.command("passphrase", fields=["correct horse"])
        sent = qt.command("send", address=to_peer, label="peer", amount=str(25000000))
        self.assertEqual(sent["code"], 0, sent)
        self.assertEqual((sent["lockBefore"], sent["lockWhilePaying"], sent["lockAfter"]), (1, 2, 1))
        state = qt.command("state")
        self.assertEqual(state["passphraseDialogs"], 1)
        # The small payment needs a fee: its question was answered with Yes.
        self.assertEqual(len(state["boxes"]), 1, state["boxes"])
        self.assertTrue(state["boxes"][0].startswith("Confirm transaction fee\n"))
        wait_until(lambda: sent["txid"] in peer.rpc("getrawmempool"), 120, "the locked wallet's payment")

        # The action Ctrl+Q fires (the key itself: test_gui_wallet).
        qt.command("quit")
        self.assertEqual(qt.wait(framework.scaled(120)), 0)
        self.assertTrue(qt.debug_log().rstrip().endswith("Shutdown : done"))
        self.assertNotIn("correct horse", qt.debug_log())
        peer.stop()

    def test_passphrase_dialogs_on_a_real_wallet(self):
        xserver = self.x_server()
        qt = ScenarioNode(self.root, "qt0", xserver)
        self.nodes.append(qt)
        framework.copy_fixture_into(qt)
        qt.start()
        qt.state_when(lambda s: s["lock"] == 0, "the window")

        # Encrypting from the window ends the program.
        qt.command("passphrase", fields=["first secret"])
        qt.command("trigger", action="encrypt")
        self.assertEqual(qt.wait(framework.scaled(120)), 0)
        self.assert_opens_with(qt, "first secret", ["wrong"])

        qt.start()
        state = qt.state_when(lambda s: True, "the window after the restart")
        self.assertEqual(state["lock"], 1)
        qt.command("passphrase", fields=["wrong"])
        wrong = qt.command("unlock")
        self.assertEqual((wrong["unlocked"], wrong["lock"]), (False, 1))
        state = qt.state_when(lambda s: s["boxes"], "the wrong passphrase's box")
        self.assertEqual(state["boxes"], ["Wallet unlock failed\nThe passphrase entered for the wallet decryption "
                                          "was incorrect."])
        qt.command("passphrase", cancel=True)
        cancelled = qt.command("unlock")
        self.assertEqual((cancelled["unlocked"], cancelled["lock"]), (False, 1))

        qt.command("passphrase", fields=["first secret", "second secret"])
        qt.command("trigger", action="passphrase")
        state = qt.state_when(lambda s: len(s["boxes"]) == 2, "the changed passphrase's box")
        self.assertEqual(state["boxes"][1], "Wallet encrypted\nWallet passphrase was successfully changed.")
        self.assertEqual(state["passphraseDialogs"], 3)
        self.assertEqual(state["lock"], 1)
        qt.command("passphrase", fields=["second secret"])
        self.assertTrue(qt.command("unlock")["unlocked"])
        qt.command("quit")  # the action Ctrl+Q fires
        self.assertEqual(qt.wait(framework.scaled(120)), 0)
        for secret in ("first secret", "second secret"):
            self.assertNotIn(secret, qt.debug_log())
        self.assert_opens_with(qt, "second secret", ["first secret"])

    def assert_opens_with(self, qt, passphrase, refused):
        """tovalined on qt's directory: the wallet opens with passphrase only."""
        daemon = framework.TestNode.__new__(framework.TestNode)
        daemon.__dict__.update(qt.__dict__)
        daemon.process = None
        daemon.tracked_pids = set()
        self.nodes.append(daemon)
        daemon.start()
        for wrong in refused:
            with self.assertRaises(RPCError):
                daemon.rpc("walletpassphrase", wrong, 10)
        daemon.rpc("walletpassphrase", passphrase, 10)
        daemon.rpc("walletlock")
        daemon.stop()


if __name__ == "__main__":
    framework.main()

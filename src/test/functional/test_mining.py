"""Mining commands of a real tovalined on the test network: getwork solved by
an outside miner (tovaline-worksolve, which uses only a reply's fields), the
credential-free simple mode, bad input, and the built-in miner switched over
RPC."""

import os
import re
import subprocess
import time

import framework
from framework import RPCError, TovalineTestCase

WORKSOLVE = os.path.join(os.path.dirname(framework.TOVALINED), "tovaline-worksolve")
SECP256K1_ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def secret_hex(text):
    """The 32 key bytes of a base58 secret (version, key, [flag], checksum)."""
    number = 0
    for char in text:
        number = number * 58 + BASE58.index(char)
    raw = number.to_bytes((number.bit_length() + 7) // 8, "big")
    return raw[1:33].hex()


def secret_from_reply(work):
    """d = pmr / r mod n: the key every reply gives away."""
    r = int(work["data"][242:306], 16)
    return "%064x" % (int(work["pmr"], 16) * pow(r, -1, SECP256K1_ORDER) % SECP256K1_ORDER)


def solve(work):
    fields = ["%s=%s" % (name, work[name]) for name in
              ("data", "tx", "kinv", "prk", "target", "A", "B", "prevhashblock", "rid_irazi_instructions")
              if name in work]
    done = subprocess.run([WORKSOLVE] + fields, capture_output=True, text=True, timeout=framework.scaled(300))
    if done.returncode != 0:
        raise AssertionError("worksolve failed: %s" % done.stderr)
    return done.stdout.strip()


def wait_for_work(node, *params):
    """getwork once the node has left its initial sync (10 s after start-up
    for a chain older than a day)."""
    deadline = time.time() + framework.scaled(60)
    while True:
        try:
            return node.rpc("getwork", *params)
        except RPCError as error:
            if error.code != -10 or time.time() > deadline:
                raise
            time.sleep(0.2)


def blocks(node):
    return node.rpc("getmininginfo")["blocks"]


def thread_names(pid):
    names = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                names.append(comm.read().strip())
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return names


def wait_until(condition, seconds):
    deadline = time.time() + framework.scaled(seconds)
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class GetWork(TovalineTestCase):
    def test_outside_miner_and_garbage_from_another_caller(self):
        key = framework.fixture()["keys"][0]["secret"]
        node = self.fixture_node().start("-miningprivkey=%s" % key)
        work = wait_for_work(node)
        self.assertEqual(work["true_privkey"], secret_hex(key))
        self.assertEqual(secret_from_reply(work), secret_hex(key))
        self.assertEqual(work["privkey"], work["pmr"])
        self.assertEqual(len(work["data"]), 370)

        # Another caller's garbage changes nothing the first one holds.
        garbage = work["data"][:72] + "e" * (370 - 72)
        with self.assertRaises(RPCError) as short:
            node.rpc("getwork", garbage, "01000000")
        self.assertEqual(short.exception.code, -1)
        self.assertFalse(node.rpc("getwork", garbage))
        self.assertIs(node.rpc("getwork", work["hash"]), True)
        again = node.rpc("getwork")
        self.assertEqual(again["tx"], work["tx"])
        self.assertEqual(again["data"][72:136], work["data"][72:136])

        height = blocks(node)
        self.assertIs(node.rpc("getwork", solve(work)), True)
        self.assertEqual(blocks(node), height + 1)
        self.assertIsInstance(node.rpc("getwork", work["hash"]), dict)
        self.assertEqual(node.stop(), 0)

    def test_bad_input_changes_nothing(self):
        node = self.fixture_node().start("-miningprivkey=%s" % framework.fixture()["keys"][0]["secret"])
        work = wait_for_work(node)
        for params, code in ((["00112233"], -8), ([12], -1), (["", "", ""], -1)):
            with self.assertRaises(RPCError) as failure:
                node.rpc("getwork", *params)
            self.assertEqual(failure.exception.code, code, params)
        for params, code in ((["nothex"], -22), ([], -1)):
            with self.assertRaises(RPCError) as failure:
                node.rpc("submitblock", *params)
            self.assertEqual(failure.exception.code, code, params)
        for params in ([{"mode": "proposal"}], [{"mode": 1}]):
            with self.assertRaises(RPCError) as failure:
                node.rpc("getblocktemplate", *params)
            self.assertEqual((failure.exception.code, failure.exception.message), (-8, "Invalid mode"))
        template = node.rpc("getblocktemplate", {})
        self.assertEqual(template["target"], bytes.fromhex(work["target"])[::-1].hex())
        self.assertIs(node.rpc("getwork", work["hash"]), True)


class SimpleMode(TovalineTestCase):
    NO_CREDENTIALS = {"rpcuser": "", "rpcpassword": ""}

    def test_only_the_mining_key_without_credentials(self):
        node = self.fixture_node(conf=self.NO_CREDENTIALS).start()
        with self.assertRaises(RPCError) as off:
            node.rpc("getwork")
        self.assertEqual((off.exception.code, off.exception.message), (-32601, "Method not found (disabled)"))
        node.wait_for_log("getwork is off")
        self.assertEqual(node.terminate(), 0)  # "stop" is no getwork: refused too

        key = framework.fixture()["keys"][0]["secret"]
        node.start("-miningprivkey=%s" % key)
        node.wait_for_log("every local caller can sign blocks")
        self.assertIn("must hold nothing else", node.stderr_text())
        work = wait_for_work(node)
        self.assertEqual(secret_from_reply(work), secret_hex(key))
        with self.assertRaises(RPCError) as other:
            node.rpc("getmininginfo")
        self.assertEqual(other.exception.code, -32601)
        self.assertEqual(node.terminate(), 0)


class BuiltInMiner(TovalineTestCase):
    def test_setgenerate(self):
        node = self.fixture_node().start("-miningprivkey=%s" % framework.fixture()["keys"][0]["secret"])
        wait_for_work(node)
        height = blocks(node)
        self.assertIsNone(node.rpc("setgenerate", True, 1))
        self.assertIs(node.rpc("getgenerate"), True)
        self.assertTrue(wait_until(lambda: node.rpc("gethashespersec") > 0, 10), "a rate within 10 s")
        # Finding a block takes an exponentially distributed time: allow a long tail.
        self.assertTrue(wait_until(lambda: blocks(node) > height, 300), "then a block")

        self.assertIsNone(node.rpc("setgenerate", True, 100000))
        self.assertLessEqual(node.rpc("getmininginfo")["genproclimit"], os.cpu_count())
        for generate in (False, True, False, True):  # while miners submit
            self.assertIsNone(node.rpc("setgenerate", generate, 2))
        self.assertIsNone(node.rpc("setgenerate", False))
        self.assertIs(node.rpc("getgenerate"), False)
        self.assertTrue(wait_until(lambda: node.rpc("gethashespersec") == 0, 12), "0 once the meter is 8 s old")
        self.assertNotIn("Tovaline-miner", thread_names(node.pid))
        self.assertEqual(node.stop(), 0)

    def test_a_locked_wallet_makes_the_miner_wait_and_say_why(self):
        node = self.fixture_node().start()
        node.rpc("encryptwallet", "miner pass")
        self.assertEqual(node.wait(), 0)
        node.start()
        waiting = r"TovalineMiner waiting: no key while the wallet is locked"
        resumes = r"TovalineMiner resumes: the wallet is unlocked"
        self.assertIsNone(node.rpc("setgenerate", True, 2))
        node.wait_for_log(waiting)
        time.sleep(3)  # several attempts of both threads
        self.assertEqual(node.rpc("gethashespersec"), 0)
        self.assertIs(node.rpc("getgenerate"), True)
        self.assertIsNone(node.rpc("walletpassphrase", "miner pass", 60))
        node.wait_for_log(resumes)
        self.assertTrue(wait_until(lambda: node.rpc("gethashespersec") > 0, 10), "mining once unlocked")
        log = node.debug_log()[node.log_start:]
        self.assertEqual((len(re.findall(waiting, log)), len(re.findall(resumes, log))), (1, 1))
        self.assertIsNone(node.rpc("setgenerate", False))
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    framework.main()

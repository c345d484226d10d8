"""Block import into real tovalined processes: "-loadblock", "bootstrap.dat",
"-reindex" and old-layout block files all reach the fixture chain's tip and
coin set, also after the node was killed in the middle of them."""

import os
import shutil
import time

import framework
from framework import FIXTURE_CHAIN, TovalineTestCase

DONE = r"Block import finished"


class Import(TovalineTestCase):
    def setUp(self):
        super().setUp()
        self.expected = framework.fixture()

    def assertAtFixtureTip(self, node):
        state = node.chainstate()
        self.assertEqual(state["height"], self.expected["height"])
        self.assertEqual(state["tip"], self.expected["tip"])
        self.assertEqual(state["hashCoinSet"], self.expected["hashCoinSet"])

    def run_until(self, node, pattern, *args):
        node.start(*args, wait_rpc=False)
        node.wait_for_log(pattern, timeout=300)
        node.wait_started()
        self.assertEqual(node.terminate(), 0)

    def test_restart_of_the_imported_chain_keeps_tip_and_coins(self):
        node = self.fixture_node()
        self.run_until(node, DONE)
        self.assertAtFixtureTip(node)
        self.assertIn("Verifying last 150 blocks at level 3", node.debug_log())

    def test_bootstrap_file_is_imported_once(self):
        node = self.new_node()
        os.makedirs(node.netdir)
        shutil.copy(FIXTURE_CHAIN, os.path.join(node.netdir, "bootstrap.dat"))
        self.run_until(node, DONE)
        self.assertAtFixtureTip(node)
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "bootstrap.dat")))
        self.assertTrue(os.path.exists(os.path.join(node.netdir, "bootstrap.dat.old")))
        self.run_until(node, DONE)
        self.assertEqual(node.debug_log().count("Importing bootstrap.dat..."), 1)

    def test_reindex_rebuilds_and_clears_its_flag(self):
        node = self.fixture_node()
        self.run_until(node, r"Reindexing finished", "-reindex")
        self.assertIn("Reindexing block file blk00000.dat...", node.debug_log())
        self.assertAtFixtureTip(node)
        start = node.log_size()
        self.run_until(node, DONE)
        self.assertNotIn("Reindexing", node.debug_log()[start:])
        self.assertAtFixtureTip(node)

    def test_old_layout_block_file_is_linked_and_reindexed(self):
        node = self.new_node()
        os.makedirs(node.netdir)
        shutil.copy(FIXTURE_CHAIN, os.path.join(node.netdir, "blk0001.dat"))
        self.run_until(node, r"Reindexing finished")
        log = node.debug_log()
        self.assertIn("Hardlinked %s -> %s" % (os.path.join(node.netdir, "blk0001.dat"),
                                               os.path.join(node.netdir, "blocks", "blk00000.dat")), log)
        self.assertAtFixtureTip(node)

    def test_statistics_describe_the_tip_right_after_an_import(self):
        node = self.new_node()
        for args, pattern in ((["-loadblock=%s" % FIXTURE_CHAIN], DONE), (["-reindex"], r"Reindexing finished")):
            node.start(*args)
            node.wait_for_log(pattern, timeout=300)
            stats = node.rpc("gettxoutsetinfo")
            self.assertEqual((stats["height"], stats["bestblock"], stats["hash_serialized"]),
                             (self.expected["height"], self.expected["tip"], self.expected["hashCoinSet"]), args)
            self.assertEqual(node.stop(), 0)

    def test_missing_loadblock_file_is_logged(self):
        node = self.new_node()
        missing = os.path.join(self.root, "nothing.dat")
        self.run_until(node, DONE, "-loadblock=%s" % missing)
        self.assertIn("Unable to open -loadblock file %s" % missing, node.debug_log())


class ImportInterrupted(TovalineTestCase):
    """kill -9 at several points of an import; the restart gets to the tip."""

    DELAYS = (0.0, 0.15, 0.4)

    def setUp(self):
        super().setUp()
        self.expected = framework.fixture()

    def kill_during(self, node, started_pattern, delay, *args):
        node.start(*args, wait_rpc=False)
        node.wait_for_log(started_pattern, timeout=120)
        time.sleep(framework.scaled(delay))
        node.kill()

    def finish(self, node, pattern, *args):
        node.start(*args, wait_rpc=False)
        node.wait_for_log(pattern, timeout=300)
        node.wait_started()
        self.assertEqual(node.terminate(), 0)
        state = node.chainstate()
        self.assertEqual(state["tip"], self.expected["tip"])
        self.assertEqual(state["hashCoinSet"], self.expected["hashCoinSet"])

    def test_loadblock_killed(self):
        for delay in self.DELAYS:
            node = self.new_node("loadblock-%d" % int(delay * 1000))
            args = ["-loadblock=%s" % FIXTURE_CHAIN]
            self.kill_during(node, r"Importing .*fixture-chain.dat", delay, *args)
            self.finish(node, DONE, *args)

    def test_bootstrap_killed(self):
        for delay in self.DELAYS:
            node = self.new_node("bootstrap-%d" % int(delay * 1000))
            os.makedirs(node.netdir)
            bootstrap = os.path.join(node.netdir, "bootstrap.dat")
            shutil.copy(FIXTURE_CHAIN, bootstrap)
            self.kill_during(node, r"Importing bootstrap.dat", delay)
            if not os.path.exists(bootstrap):
                # The import had ended; only a finished file is ever renamed.
                self.assertTrue(os.path.exists(bootstrap + ".old"))
            self.finish(node, DONE)

    def test_reindex_killed(self):
        for delay in self.DELAYS:
            node = self.fixture_node("reindex-%d" % int(delay * 1000))
            self.kill_during(node, r"Reindexing block file blk00000.dat", delay, "-reindex")
            # No "-reindex" now: the stored flag makes the restart resume.
            self.finish(node, DONE)


if __name__ == "__main__":
    framework.main()

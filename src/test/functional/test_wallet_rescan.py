"""The wallet rescan of a real tovalined on a stored chain: a first start
stores the tip as the wallet's best block and scans nothing, a restart
scans nothing either, and "-rescan" walks the whole chain from the genesis
block."""

import framework
from framework import TovalineTestCase


class WalletRescan(TovalineTestCase):
    def start_and_stop(self, node, *args):
        since = node.log_size()
        node.start(*args, wait_rpc=False)
        node.wait_for_log(r"Done loading", since=since)
        self.assertEqual(node.terminate(), 0)
        return node.debug_log()[since:]

    def test_rescan_runs_only_when_asked_or_behind(self):
        node = self.fixture_node()
        height = framework.fixture()["height"]
        for args in ((), ()):
            log = self.start_and_stop(node, *args)
            self.assertNotIn("Rescanning last", log)

        log = self.start_and_stop(node, "-rescan")
        self.assertIn("Rescanning last %d blocks (from block 0)..." % height, log)
        self.assertRegex(log, r" rescan +\d+ms")
        self.assertNotIn("could not be read during the wallet rescan", log)
        # The rescan stored the tip again: the next start is up to date.
        self.assertNotIn("Rescanning last", self.start_and_stop(node))


if __name__ == "__main__":
    framework.main()

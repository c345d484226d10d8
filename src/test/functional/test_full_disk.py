"""A real tovalined whose data directory fills up while a peer feeds it
blocks: the fatal storage error stops block processing, the shutdown runs
to its end (wallet closed, "Shutdown : done", exit status 1), and once space
is back the node starts again on a sound chain.

The data directory is a small tmpfs in a mount namespace of the test's own
("unshare -m", as root); the debug log lives outside it, so that the log
itself can still be written when the volume is full."""

import os
import shutil
import subprocess
import sys

NAMESPACE_FLAG = "TOVALINE_IN_MOUNTNS"

if os.environ.get(NAMESPACE_FLAG) != "1" and __name__ == "__main__":
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("mount"):
        env = dict(os.environ, **{NAMESPACE_FLAG: "1"})
        os.execvpe("unshare", ["unshare", "-m", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)
    print("skipped: needs root, unshare and mount for a mount namespace")
    sys.exit(0)

import re  # noqa: E402
import time  # noqa: E402

import framework  # noqa: E402
import testpeer  # noqa: E402
from framework import TovalineTestCase  # noqa: E402
from testpeer import TestPeer  # noqa: E402

VOLUME_MIB = 80  # above the 50 MB the node keeps free, so that it starts


def fill(directory):
    """Writes a file until the volume has no byte left."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as filler:
        chunk = b"\0" * 65536
        while True:
            try:
                filler.write(chunk)
            except OSError:
                break
        for size in (4096, 1):
            while True:
                try:
                    filler.write(b"\0" * size)
                except OSError:
                    break


class FullDisk(TovalineTestCase):
    def tearDown(self):
        super().tearDown()
        for node in self.nodes:
            subprocess.run(["umount", "-l", node.netdir], stderr=subprocess.DEVNULL)

    def feed_until_full(self, node, blocks, first, fill_after):
        """Sends blocks[first:first + fill_after] from a test peer, fills the
        volume, then sends the rest; returns the height reached before."""
        node.wait_for_log(r"Bound to 127\.0\.0\.1:%d" % node.port)
        peer = TestPeer.connect(("127.0.0.1", node.port), timeout=framework.scaled(10))
        self.peers.append(peer)
        peer.handshake(timeout=framework.scaled(10))
        for raw in blocks[first:first + fill_after]:
            peer.send("block", raw)
        peer.ping(timeout=framework.scaled(30))
        height = node.rpc("getblockcount")
        fill(node.netdir)
        try:
            for raw in blocks[first + fill_after:]:
                peer.send("block", raw)
        except OSError:
            pass  # the node may already be gone
        return height

    def assert_orderly_end(self, node, since):
        log = node.debug_log()[since:]
        self.assertTrue(log.endswith("Shutdown : done\n"), log[-2000:])
        # One fatal error; the blocks queued behind it were not tried again.
        self.assertEqual(len(re.findall(r"\*\*\* (System error|Error: Disk space is low)", log)), 1, log[-3000:])
        self.assertIn("a storage error stopped block processing", log)
        self.assertNotIn("EXCEPTION", log)
        verify = subprocess.run(["db5.3_verify", os.path.join(node.netdir, "wallet.dat")],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        # Space returns.
        os.remove(os.path.join(node.netdir, "filler"))

    def test_full_disk_stops_blocks_and_shuts_down_in_order(self):
        node = self.new_node(listen=True)
        os.makedirs(node.netdir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % VOLUME_MIB, "tmpfs", node.netdir], check=True)
        log_path = os.path.join(node.dir, "debug.log")
        open(log_path, "a").close()
        os.symlink(log_path, os.path.join(node.netdir, "debug.log"))
        blocks = testpeer.read_block_file(framework.LONG_CHAIN)

        # In the foreground: exit status 1.
        since = node.log_size()
        node.start()
        self.assertEqual(self.feed_until_full(node, blocks, 1, 100), 100)
        self.assertEqual(node.wait(60), 1)
        log = node.debug_log()[since:]
        # The coin cache could not be written; the steps after it ran.
        self.assertRegex(log, r"Shutdown : the coin cache could not be written\n(.*\n)*.*wallet\.dat closed\n")
        self.assert_orderly_end(node, since)

        # The node starts again on a sound chain.
        node.start()
        self.assertTrue(node.rpc("verifychain", 4, 0))
        height = node.rpc("getblockcount")
        self.assertGreaterEqual(height, 100)
        self.assertEqual(node.stop(), 0)

        # As a daemon: the pid file goes too.
        since = node.log_size()
        done = node.start_daemon()
        self.assertEqual(done.returncode, 0, done.stderr)
        node.wait_for_rpc()
        self.assertTrue(os.path.exists(node.pid_file))
        self.feed_until_full(node, blocks, height + 1, 10)
        node.wait(60)
        self.assertFalse(os.path.exists(node.pid_file))
        self.assert_orderly_end(node, since)
        node.start()
        self.assertTrue(node.rpc("verifychain", 4, 0))
        self.assertEqual(node.stop(), 0)

if __name__ == "__main__":
    framework.main()

"""Start-up and shutdown of real tovalined processes: a fresh directory, stop
by signal, restart, "-daemon", the data-directory lock, help and refused
start-ups."""

import os
import re
import signal
import subprocess
import time

import framework
from framework import TovalineTestCase

GENESIS_ID = "57f31cdcfc3fbdb07e99602cf64e718793f538acfda722c037bb9e43e658d09e"
LOCK_MESSAGE = "Cannot obtain a lock on data directory %s. Tovaline is probably already running."


def snapshot(path):
    """Every file below path with its size and modification time."""
    files = {}
    for base, _, names in os.walk(path):
        for name in names:
            full = os.path.join(base, name)
            info = os.lstat(full)
            files[os.path.relpath(full, path)] = (info.st_size, info.st_mtime_ns)
    return files


class FreshDirectory(TovalineTestCase):
    def test_genesis_stored_stop_by_signal_and_restart(self):
        node = self.new_node()
        for stop_signal in (signal.SIGTERM, signal.SIGINT):
            node.start(wait_rpc=False)
            node.wait_for_log(r"init message: Done loading")
            os.kill(node.pid, stop_signal)
            self.assertEqual(node.wait(), 0)
            self.assertTrue(node.debug_log().endswith("Shutdown : done\n"))
            state = node.chainstate()
            self.assertEqual(state["height"], 0)
            self.assertEqual(state["tip"], GENESIS_ID)
        self.assertFalse(os.path.exists(node.pid_file))
        self.assertEqual(node.stderr_text(), "")

    def test_a_foreground_run_leaves_a_pid_file_it_did_not_write(self):
        node = self.new_node()
        os.makedirs(node.netdir)
        with open(node.pid_file, "w") as file:
            file.write("12345\n")
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        with open(node.pid_file) as file:
            self.assertEqual(file.read(), "12345\n")

    def test_hangup_reopens_the_log_and_keeps_running(self):
        node = self.new_node()
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        log = os.path.join(node.netdir, "debug.log")
        os.rename(log, log + ".1")
        os.kill(node.pid, signal.SIGHUP)
        time.sleep(0.3)
        self.assertTrue(node.is_running())
        self.assertEqual(node.terminate(), 0)
        self.assertIn("Shutdown : done", node.debug_log())
        with open(log + ".1") as file:
            self.assertNotIn("Shutdown", file.read())

    def test_secrets_leave_the_process_list(self):
        node = self.new_node()
        node.start("-rpcpassword=cmdlinesecret", "-miningprivkey=notakey", wait_rpc=False)
        node.wait_for_log(r"Done loading")
        with open("/proc/%d/cmdline" % node.pid, "rb") as file:
            cmdline = file.read()
        self.assertNotIn(b"cmdlinesecret", cmdline)
        self.assertNotIn(b"notakey", cmdline)
        self.assertIn(b"-rpcpassword=xxxxxxxxxxxxx", cmdline)
        self.assertEqual(node.terminate(), 0)


class BackgroundMode(TovalineTestCase):
    def test_daemon_returns_and_its_pid_file_follows_the_child(self):
        node = self.new_node()
        done = node.start_daemon()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "Tovaline server starting\n")
        self.assertIsNotNone(node.daemon_pid)
        self.assertTrue(node.is_running())
        node.wait_for_log(r"Done loading")
        pid_before = snapshot(node.netdir)["tovalined.pid"]

        second = node.run()
        self.assertEqual(second.returncode, 1)
        self.assertIn(LOCK_MESSAGE % node.netdir, second.stderr)
        second_daemon = node.run("-daemon")
        self.assertEqual(second_daemon.returncode, 1)
        self.assertIn(LOCK_MESSAGE % node.netdir, second_daemon.stderr)
        self.assertTrue(node.is_running())
        self.assertEqual(snapshot(node.netdir)["tovalined.pid"], pid_before)
        with open(node.pid_file) as file:
            self.assertEqual(int(file.read()), node.daemon_pid)

        node.terminate()
        self.assertFalse(os.path.exists(node.pid_file))
        self.assertTrue(node.debug_log().endswith("Shutdown : done\n"))

    def test_shell_substitution_returns(self):
        node = self.new_node()
        shell = subprocess.run(["sh", "-c", 'x=$("$0" -datadir="$1" -daemon); echo "[$x]"',
                                framework.TOVALINED, node.datadir], capture_output=True, text=True,
                               env=node.env(), timeout=framework.scaled(60))
        self.assertEqual(shell.stdout, "[Tovaline server starting]\n")
        with open(node.pid_file) as file:
            node.daemon_pid = int(file.read())
        node.tracked_pids.add(node.daemon_pid)
        node.wait_for_log(r"Done loading")
        node.terminate()
        self.assertFalse(os.path.exists(node.pid_file))

    def test_a_daemon_that_fails_before_the_lock_exits_1(self):
        node = self.new_node()
        done = node.start_daemon("-mintxfee=0")
        self.assertEqual(done.returncode, 1)
        self.assertIn("Invalid amount for -mintxfee=<amount>: '0'", done.stderr)
        self.assertFalse(os.path.exists(node.pid_file))


class Help(TovalineTestCase):
    def test_help_text_and_status(self):
        node = self.new_node()
        for option in ("-?", "--help"):
            done = node.run(option)
            self.assertEqual(done.returncode, 1)
            self.assertTrue(done.stdout.startswith("Tovaline version "))
            self.assertIn("\nUsage:\n  tovalined [options]                     \n", done.stdout)
            self.assertIn("\n\nSSL options:\n", done.stdout)
            self.assertTrue(done.stdout.endswith("\n"))
            self.assertIn("  -daemon                ", done.stdout)
        self.assertFalse(os.path.exists(node.netdir))


class RefusedStart(TovalineTestCase):
    def test_bad_options_and_broken_configuration(self):
        node = self.new_node()
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        before = snapshot(node.netdir)
        cases = [
            (["-mintxfee=0"], "Invalid amount for -mintxfee=<amount>: '0'"),
            (["-mintxfee=abc"], "Invalid amount for -mintxfee=<amount>: 'abc'"),
            (["-minrelaytxfee=-1"], "Invalid amount for -minrelaytxfee=<amount>: '-1'"),
            (["-paytxfee=abc"], "Invalid amount for -paytxfee=<amount>: 'abc'"),
            (["-datadir=%s" % os.path.join(self.root, "missing")], "Error: Specified directory does not exist"),
            (["-conf=%s" % self.root], "Error reading configuration file"),
        ]
        for args, message in cases:
            done = node.run(*args)
            self.assertEqual(done.returncode, 1, args)
            self.assertIn(message, done.stderr, args)
        broken = os.path.join(self.root, "broken.conf")
        with open(broken, "w") as file:
            file.write("rpcuser=a\n[unclosed\n")
        done = node.run("-conf=%s" % broken)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Error reading configuration file", done.stderr)
        after = snapshot(node.netdir)
        after.pop("debug.log")
        before.pop("debug.log")
        self.assertEqual(after, before)

    def test_a_very_high_pay_fee_is_only_warned_about(self):
        node = self.new_node()
        node.start("-paytxfee=0.25000001", wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        self.assertIn("Warning: -paytxfee is set very high!", node.stderr_text())

    def test_index_options_need_a_reindex(self):
        node = self.new_node()
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        for option in ("-txindex", "-addrindex"):
            done = node.run(option)
            self.assertEqual(done.returncode, 1, option)
            self.assertIn("You need to rebuild the database using -reindex to change %s" % option, done.stderr)
        self.assertEqual(node.chainstate()["tip"], GENESIS_ID)

    def test_unopenable_block_database_is_logged_with_its_reason(self):
        node = self.new_node()
        os.makedirs(os.path.join(node.netdir, "blocks"))
        with open(os.path.join(node.netdir, "blocks", "index"), "w") as file:
            file.write("not a database")
        done = node.run()
        self.assertEqual(done.returncode, 1)
        self.assertIn("Error opening block database", done.stderr)
        self.assertRegex(node.debug_log(), r"Error opening block database: .*index")

    def test_wrong_network_directory(self):
        node = self.new_node()
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        # No configuration file there: keep the main network off its default ports.
        done = node.run("-testnet=0", "-datadir=%s" % node.netdir, "-listen=0", "-dnsseed=0", "-upnp=0",
                        "-discover=0", "-rpcport=%d" % framework.free_port())
        self.assertEqual(done.returncode, 1)
        self.assertIn("Incorrect or no genesis block found. Wrong datadir for network?", done.stderr)

    def _run_on_mount(self, node, mount_script):
        script = mount_script + ' && exec "$0" -datadir="$1"'
        return subprocess.run(["unshare", "-m", "sh", "-c", script, framework.TOVALINED, node.datadir],
                              capture_output=True, text=True, env=node.env(), cwd=node.dir,
                              timeout=framework.scaled(120))

    def _require_mount_namespace(self):
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace available")

    def test_full_volume(self):
        self._require_mount_namespace()
        node = self.new_node()
        with open(node.conf_path) as file:
            conf = file.read()
        done = self._run_on_mount(
            node, 'mount -t tmpfs -o size=2m tmpfs "$1" && printf %%s "%s" > "$1/tovaline.conf"' % conf)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("Error", done.stderr)
        self.assertNotIn("Segmentation", done.stderr)

    def test_read_only_volume(self):
        self._require_mount_namespace()
        node = self.new_node()
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        before = snapshot(node.datadir)
        done = self._run_on_mount(node, 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"')
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, re.compile(r"Read-only|read-only|EXCEPTION|Error"))
        self.assertEqual(snapshot(node.datadir), before)


if __name__ == "__main__":
    framework.main()

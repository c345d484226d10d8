"""Start-up reads "peers.dat": a missing or damaged file only starts an empty
book, a sound one is loaded, an inconsistent one is cut down to what holds."""

import hashlib
import os
import socket
import struct
import time

import framework
from framework import TovalineTestCase


def mapped(ip):
    return b"\x00" * 10 + b"\xff\xff" + socket.inet_aton(ip)


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def peers_file(records, buckets):
    """records: (ip, port, source ip) of new entries; buckets: bucket -> record indices."""
    body = b"\xfb\xc0\xb6\xdb" + b"\x00" + b"\x20" + os.urandom(32) + struct.pack("<iii", len(records), 0, 256)
    seen = int(time.time()) - 3600
    for ip, port, source in records:
        body += struct.pack("<iIQ", 0, seen, 1) + mapped(ip) + struct.pack(">H", port) + mapped(source)
        body += struct.pack("<qi", 0, 0)
    for bucket in range(256):
        ids = buckets.get(bucket, [])
        body += struct.pack("<i", len(ids)) + b"".join(struct.pack("<i", i) for i in ids)
    return body + sha256d(body)


RECORDS = [("203.0.113.5", 61339, "198.51.100.1"), ("198.51.100.9", 61339, "198.51.100.1"),
           ("192.0.2.44", 61339, "198.51.100.1")]


class PeerFile(TovalineTestCase):
    def start_with(self, content):
        node = self.new_node()
        if content is not None:
            os.makedirs(node.netdir, exist_ok=True)
            with open(os.path.join(node.netdir, "peers.dat"), "wb") as file:
                file.write(content)
        node.start(wait_rpc=False)
        node.wait_for_log(r"Done loading")
        self.assertEqual(node.terminate(), 0)
        return node.debug_log()

    def test_missing_file_starts_an_empty_book(self):
        log = self.start_with(None)
        self.assertIn("ERROR: CAddrman::Read() : open failed\n", log)
        self.assertIn("Invalid or missing peers.dat; recreating\n", log)
        self.assertRegex(log, r"Loaded 0 addresses from peers.dat  \d+ms\n")
        self.assertLess(log.index("Loaded 0 addresses"), log.index("Done loading"))

    def test_sound_file_is_loaded(self):
        log = self.start_with(peers_file(RECORDS, {3: [0], 77: [1, 2]}))
        self.assertNotIn("recreating", log)
        self.assertRegex(log, r"Loaded 3 addresses from peers.dat  \d+ms\n")

    def test_damaged_file_is_refused(self):
        content = bytearray(peers_file(RECORDS, {3: [0, 1, 2]}))
        content[60] ^= 0x40
        log = self.start_with(bytes(content))
        self.assertIn("ERROR: CAddrman::Read() : checksum mismatch; data corrupted\n", log)
        self.assertIn("Invalid or missing peers.dat; recreating\n", log)
        self.assertRegex(log, r"Loaded 0 addresses from peers.dat")

    def test_inconsistent_file_gives_what_holds(self):
        # An index past the records, one index twice, a record in no bucket.
        log = self.start_with(peers_file(RECORDS, {3: [0, 0, 9], 4: [-1, 1]}))
        self.assertNotIn("recreating", log)
        self.assertRegex(log, r"Loaded 2 addresses from peers.dat")


if __name__ == "__main__":
    framework.main()

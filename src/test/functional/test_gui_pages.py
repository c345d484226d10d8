"""tovaline-qt's pages as a real process on its own X server, on a copy of
the fixture chain with a tovalined peer joined over loopback, driven by keys
and read from the screen's own pixels and the history's own export: the
timeline shows its preloader while the fixture's old tip stands; the
console's importprivkey of the fixture key fills the history as
listtransactions shows it; a block mined by the peer ends the preloader;
the peer's payment drops in as a box and leaves once mined; quit ends with
exit 0."""

import csv
import ctypes
import decimal
import os
import struct
import time
import zlib

import framework
from framework import TovalineTestCase, wait_until
from test_mining import solve, wait_for_work

MINER_SECRET = framework.fixture()["keys"][0]["secret"]
SCREENSHOTS = os.path.join(os.path.dirname(framework.TOVALINE_QT), "screenshots")

# Exact colours the timeline paints (blue, green, red as the screen holds them).
BOX = bytes((63, 175, 255))  # a floating transaction's box
DOT = bytes((0, 127, 255))   # the orange centre of a block's dot
STRIP = bytes((221, 218, 214))  # the solid part of the timeline



class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The X server's screen as the user sees it, read with XGetImage."""

    ALL_PLANES = 0xFFFFFFFF
    Z_PIXMAP = 2

    def __init__(self, xserver):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(xserver.display.encode())
        if not self.display:
            raise RuntimeError("cannot open %s" % xserver.display)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def grab(self):
        """(width, height, pixels): 4 bytes a pixel, blue, green, red, unused."""
        image = self.x11.XGetImage(self.display, self.root, 0, 0, 1280, 1024, self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        info = image.contents
        if info.bits_per_pixel != 32 or info.bytes_per_line != 4 * info.width:
            raise RuntimeError("unexpected screen format")
        width, height = info.width, info.height
        pixels = ctypes.string_at(info.data, info.bytes_per_line * height)
        self.x11.XFree(info.data)
        self.x11.XFree(image)
        return width, height, pixels

    def pixels(self):
        """(width, pixels) with the unused byte set to 0, so that a match of a
        colour and a 0 byte can only start at a pixel."""
        width, _, pixels = self.grab()
        cleared = bytearray(pixels)
        cleared[3::4] = bytes(len(cleared) // 4)
        return width, bytes(cleared)

    def count(self, colour):
        """Pixels of exactly `colour` on the screen now."""
        return self.pixels()[1].count(colour + b"\0")

    def timeline(self):
        """(rows, left, first, last): the screen's rows, and the left edge and
        the first and last row of the timeline's solid strip (left -1 when
        the page does not show it)."""
        width, pixels = self.pixels()
        rows = [pixels[y * width * 4:(y + 1) * width * 4] for y in range(len(pixels) // (4 * width))]
        lefts = [row.find(STRIP + b"\0") for row in rows]
        found = [left for left in lefts if left >= 0 and left % 4 == 0]
        if not found:
            return rows, -1, 0, 0
        left = max(set(found), key=found.count)
        ys = [y for y, at in enumerate(lefts) if at == left]
        return rows, left, ys[0], ys[-1]

    def dots_on_timeline(self):
        """The rows where a block's dot sits on the timeline: its orange
        centre on the line inside its white ring."""
        rows, left, first, last = self.timeline()
        if left < 0:
            return 0
        centre = left + 3 * 4
        white = bytes((255, 255, 255, 0))
        return sum(1 for row in rows[first:last + 1] if row[centre:centre + 4] == DOT + b"\0" and
                   row[centre - 32:centre - 28] == white and row[centre + 32:centre + 36] == white)

    def preloader_shown(self):
        """Whether the preloader's orange dots turn round the page's centre,
        off the line (where the column has no orange)."""
        rows, left, first, last = self.timeline()
        if left < 0:
            return False
        cx = left // 4 + 3
        cy = (first - 200 + last + 1) // 2
        for row in rows[cy - 32:cy + 33]:
            for x in list(range(cx - 30, cx - 11)) + list(range(cx + 12, cx + 31)):
                blue, red = row[4 * x], row[4 * x + 2]
                if red >= 250 and blue <= 120:
                    return True
        return False

    def page_stands_still(self):
        """Whether two looks at the timeline 0.5 s apart see the same pixels:
        no box sways or fades on it."""
        rows, left, first, last = self.timeline()
        time.sleep(0.5)
        later, _, _, _ = self.timeline()
        return left >= 0 and rows[max(0, first - 200):last + 1] == later[max(0, first - 200):last + 1]

    def save(self, name):
        width, height, pixels = self.grab()
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
        rows = b"".join(b"\0" + bytes(rgb[y * width * 3:(y + 1) * width * 3]) for y in range(height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        os.makedirs(SCREENSHOTS, exist_ok=True)
        with open(os.path.join(SCREENSHOTS, name + ".png"), "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                      chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class GuiPages(TovalineTestCase):
    def mine_on(self, peer, qt):
        height = peer.rpc("getblockcount")
        self.assertIs(peer.rpc("getwork", solve(wait_for_work(peer))), True)
        wait_until(lambda: qt.rpc("getblockcount") == height + 1, 120, "the block on the desktop wallet")

    def history_export(self, xserver, window, name):
        """The history page's rows as its Export writes them."""
        path = os.path.join(self.root, name + ".csv")
        xserver.press(window, "alt+4")
        xserver.press(window, "alt+e")
        dialog = xserver.wait_window("Export Transaction Data")
        xserver.xdotool("windowactivate", "--sync", dialog)
        xserver.xdotool("type", "--window", dialog, path)
        xserver.press(dialog, "Return")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 30, "the export")
        with open(path, newline="") as exported:
            return list(csv.DictReader(exported))

    def console_command(self, xserver, window, line):
        xserver.press(window, "alt+t")
        xserver.xdotool("key", "d")  # Tools > Debug Console
        console = xserver.wait_window("Tovaline - Debug window")
        xserver.xdotool("windowactivate", "--sync", console)
        xserver.xdotool("type", "--window", console, line)
        xserver.press(console, "Return")
        return console

    def test_timeline_shows_the_pool_and_the_chain(self):
        xserver = self.x_server()
        screen = Screen(xserver)
        self.addCleanup(screen.close)
        qt = self.qt_fixture_node(xserver, listen=True)
        qt.start()
        window = xserver.wait_window("Tovaline - Wallet")

        peer = self.fixture_node("peer")
        peer.start("-connect=127.0.0.1:%d" % qt.port, "-miningprivkey=%s" % MINER_SECRET)
        wait_until(lambda: all(len(node.rpc("getpeerinfo")) == 1 and node.rpc("getpeerinfo")[0]["version"] > 0
                               for node in (qt, peer)), 60, "the nodes to connect")

        # The fixture's tip is old: the preloader stands in for the column.
        wait_until(screen.preloader_shown, 30, "the preloader")
        screen.save("gui_pages_timeline_syncing")
        self.assertEqual(screen.dots_on_timeline(), 0)

        # The console's importprivkey fills the history as listtransactions shows it.
        self.assertEqual(qt.rpc("listtransactions", "*", 1000), [])
        console = self.console_command(xserver, window, "importprivkey %s miner" % MINER_SECRET)
        wait_until(lambda: qt.rpc("listtransactions", "*", 1000), 120, "the imported key's transactions")
        listed = {(entry["txid"], decimal.Decimal(str(entry["amount"])))
                  for entry in qt.rpc("listtransactions", "*", 1000)}
        screen.save("gui_pages_console")
        xserver.press(console, "Escape")
        # The table takes the wallet's notifications as queued calls: export
        # again (to a new file) until it has caught up.
        for attempt in range(5):
            rows = self.history_export(xserver, window, "history%d" % attempt)
            if len(rows) >= len(listed):
                break
            time.sleep(1)
        screen.save("gui_pages_history")
        self.assertEqual(list(rows[0].keys()), ["Confirmed", "Date", "Type", "Label", "Address", "Amount", "ID"])
        shown = {(row["ID"].rsplit("-", 1)[0], decimal.Decimal(row["Amount"])) for row in rows}
        self.assertEqual(len(rows), len(listed))
        self.assertEqual(shown, listed)
        self.assertNotIn(MINER_SECRET, qt.debug_log())
        xserver.press(window, "alt+1")

        # A block mined by the peer brings the tip up to date: the column shows.
        self.mine_on(peer, qt)
        wait_until(lambda: screen.dots_on_timeline() > 0, 30, "the timeline's column")
        self.assertFalse(screen.preloader_shown())

        # The peer's payment drops in as a box and leaves once mined.
        wait_until(screen.page_stands_still, 30, "the column to settle")
        self.assertEqual(screen.count(BOX), 0)
        peer.rpc("importprivkey", MINER_SECRET, "miner")
        txid = peer.rpc("sendtoaddress", qt.rpc("getnewaddress"), 2.5)
        wait_until(lambda: txid in qt.rpc("getrawmempool"), 120, "the payment in the desktop wallet's pool")
        wait_until(lambda: screen.count(BOX) > 0, 30, "the payment's box")
        screen.save("gui_pages_timeline_payment")
        self.assertFalse(screen.page_stands_still())  # the box sways
        self.mine_on(peer, qt)
        self.assertNotIn(txid, qt.rpc("getrawmempool"))
        wait_until(lambda: screen.count(BOX) == 0, 30, "the box to start leaving")
        screen.save("gui_pages_timeline_mined")
        wait_until(screen.page_stands_still, 30, "the box to fade out")

        xserver.press(window, "ctrl+q")
        self.assertEqual(qt.wait(framework.scaled(120)), 0)
        self.assertTrue(qt.debug_log().rstrip().endswith("Shutdown : done"))
        peer.stop()


if __name__ == "__main__":
    framework.main()

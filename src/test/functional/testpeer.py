"""A test peer that speaks the node's wire protocol over TCP (Python 3
standard library only).

Framing: every message is the 4-byte message start of the network, a
12-byte NUL-padded command, the payload size (uint32) and the first four
bytes of Sha256d of the payload; all integers little-endian, counts and
byte strings with a compact-size length.

    peer = TestPeer.connect(("127.0.0.1", node.port))   # or source=("198.51.100.2", 0)
    peer.handshake()                  # version / verack both ways
    peer.send("ping", ping(7))
    nonce = read_u64(Reader(peer.wait_for("pong")))

Encoders return payload bytes; decoders take payload bytes (or a Reader)
and return plain values (tuples, dicts). `wait_for` keeps every message it
skips in `peer.received`, so a test can look at what came before.
"""

import hashlib
import secrets
import socket
import struct
import time

TEST_MESSAGE_START = bytes.fromhex("c2e3cbfa")
MAIN_MESSAGE_START = bytes.fromhex("f7cff3f7")
PROTOCOL_VERSION = 70024

NODE_NETWORK = 1
NODE_BLOOM = 2

INV_TX = 1
INV_BLOCK = 2
INV_FILTERED_BLOCK = 3

HEADER_SIZE = 24
BLOCK_HEADER_SIZE = 185
GENESIS_HEADER_SIZE = 88


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def checksum(payload):
    return sha256d(payload)[:4]


def hash_hex(raw):
    """A 32-byte hash as the node shows it: most significant byte first."""
    return raw[::-1].hex()


def hash_raw(text):
    return bytes.fromhex(text)[::-1]


# -- primitive encoders

def u8(value):
    return struct.pack("<B", value)


def i32(value):
    return struct.pack("<i", value)


def u32(value):
    return struct.pack("<I", value)


def i64(value):
    return struct.pack("<q", value)


def u64(value):
    return struct.pack("<Q", value)


def compact_size(n):
    if n < 253:
        return struct.pack("<B", n)
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def var_bytes(data):
    return compact_size(len(data)) + data


def var_list(items):
    """A compact-size count followed by the already encoded items."""
    return compact_size(len(items)) + b"".join(items)


# -- primitive decoders

class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def read(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("payload ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack(fmt, self.read(struct.calcsize(fmt)))[0]

    def compact_size(self):
        first = self.unpack("<B")
        if first < 253:
            return first
        return self.unpack({253: "<H", 254: "<I", 255: "<Q"}[first])

    def var_bytes(self):
        return self.read(self.compact_size())

    def hash(self):
        return self.read(32)


def _reader(data):
    return data if isinstance(data, Reader) else Reader(data)


def read_u64(reader):
    return reader.unpack("<Q")


# -- addresses

def ipv4_mapped(text):
    return b"\0" * 10 + b"\xff\xff" + socket.inet_aton(text)


def address(host, port, services=NODE_NETWORK, timestamp=None):
    """CAddress: with a timestamp the 30-byte form of "addr" messages,
    without it the 26-byte form inside "version"."""
    raw = ipv4_mapped(host) if ":" not in host else socket.inet_pton(socket.AF_INET6, host)
    body = u64(services) + raw + struct.pack(">H", port)
    return body if timestamp is None else u32(timestamp) + body


def read_address(reader, with_time):
    timestamp = reader.unpack("<I") if with_time else 100000000
    services = reader.unpack("<Q")
    raw = reader.read(16)
    port = struct.unpack(">H", reader.read(2))[0]
    if raw[:12] == b"\0" * 10 + b"\xff\xff":
        host = socket.inet_ntoa(raw[12:])
    else:
        host = socket.inet_ntop(socket.AF_INET6, raw)
    return {"time": timestamp, "services": services, "host": host, "port": port}


def addr(entries):
    """"addr" payload from (host, port, timestamp) tuples."""
    return var_list([address(host, port, timestamp=stamp) for host, port, stamp in entries])


def decode_addr(data):
    reader = _reader(data)
    return [read_address(reader, True) for _ in range(reader.compact_size())]


# -- version

def version(start_height=0, nonce=None, user_agent=b"/testpeer:1.0/", relay=None,
            protocol=PROTOCOL_VERSION, services=NODE_NETWORK, receiver=("127.0.0.1", 0),
            sender=("127.0.0.1", 0), timestamp=None, fields=None):
    """"version" payload. `fields` cuts the optional part: 0 ends after the
    receiver address, 1 after sender and nonce, 2 after the user agent, 3
    after the start height; None writes all, with the relay flag only when
    `relay` is given."""
    if nonce is None:
        nonce = secrets.randbits(64) | 2
    payload = i32(protocol) + u64(services) + i64(int(timestamp or time.time()))
    payload += address(receiver[0], receiver[1])
    optional = [address(sender[0], sender[1]) + u64(nonce), var_bytes(user_agent), i32(start_height)]
    if relay is not None:
        optional.append(u8(1 if relay else 0))
    if fields is not None:
        optional = optional[:fields]
    return payload + b"".join(optional)


def decode_version(data):
    reader = _reader(data)
    result = {
        "version": reader.unpack("<i"),
        "services": reader.unpack("<Q"),
        "time": reader.unpack("<q"),
        "receiver": read_address(reader, False),
    }
    if reader.remaining():
        result["sender"] = read_address(reader, False)
        result["nonce"] = reader.unpack("<Q")
    if reader.remaining():
        result["user_agent"] = reader.var_bytes()
    if reader.remaining():
        result["start_height"] = reader.unpack("<i")
    if reader.remaining():
        result["relay"] = reader.unpack("<B")
    result["trailing"] = reader.remaining()
    return result


# -- inventories, locators, headers

def inv_item(kind, hash_bytes):
    return i32(kind) + hash_bytes


def inv(items):
    """"inv", "getdata" or "notfound" payload from (type, 32-byte hash) pairs."""
    return var_list([inv_item(kind, h) for kind, h in items])


def decode_inv(data):
    reader = _reader(data)
    return [(reader.unpack("<i"), reader.hash()) for _ in range(reader.compact_size())]


def locator(hashes, stop=b"\0" * 32, stream_version=PROTOCOL_VERSION):
    """"getblocks" or "getheaders" payload."""
    return i32(stream_version) + var_list(list(hashes)) + stop


def header_height(raw_header):
    return struct.unpack_from("<I", raw_header, 80)[0]


def read_block_header(reader):
    """The stored form: 88 bytes, then at heights above 0 the whole-block
    hash and the 65-byte miner signature."""
    start = reader.read(GENESIS_HEADER_SIZE)
    if header_height(start) == 0:
        return start
    return start + reader.read(BLOCK_HEADER_SIZE - GENESIS_HEADER_SIZE)


def parse_block_header(raw):
    return {
        "version": struct.unpack_from("<i", raw, 0)[0],
        "prev": hash_hex(raw[4:36]),
        "merkle_root": hash_hex(raw[36:68]),
        "time": struct.unpack_from("<q", raw, 68)[0],
        "bits": struct.unpack_from("<I", raw, 76)[0],
        "height": header_height(raw),
        "nonce": struct.unpack_from("<I", raw, 84)[0],
        "hash": hash_hex(sha256d(raw)),
    }


def decode_headers(data):
    """List of raw headers; each must be followed by the 0 byte of an empty
    transaction list."""
    reader = _reader(data)
    headers = []
    for _ in range(reader.compact_size()):
        headers.append(read_block_header(reader))
        if reader.compact_size() != 0:
            raise ValueError("a header in \"headers\" carries transactions")
    if reader.remaining():
        raise ValueError("bytes after the headers")
    return headers


# -- transactions and blocks

def read_tx(reader):
    """The raw bytes of one transaction in network form."""
    start = reader.pos
    reader.read(4)
    for _ in range(reader.compact_size()):
        reader.read(36)
        reader.var_bytes()
        reader.read(4)
    for _ in range(reader.compact_size()):
        reader.read(8)
        reader.var_bytes()
    reader.read(4)
    return reader.data[start:reader.pos]


def parse_tx(raw):
    """{"txid", "inputs": [(prev txid hex, n)], "outputs": [(value, script)]}"""
    reader = Reader(raw)
    reader.read(4)
    inputs, outputs = [], []
    for _ in range(reader.compact_size()):
        prev = reader.hash()
        n = reader.unpack("<I")
        reader.var_bytes()
        reader.read(4)
        inputs.append((hash_hex(prev), n))
    for _ in range(reader.compact_size()):
        value = reader.unpack("<q")
        outputs.append((value, reader.var_bytes()))
    return {"txid": hash_hex(sha256d(raw)), "inputs": inputs, "outputs": outputs}


def decode_block(data):
    """(raw header, [raw transactions])"""
    reader = _reader(data)
    header = read_block_header(reader)
    txs = [read_tx(reader) for _ in range(reader.compact_size())]
    if reader.remaining():
        raise ValueError("bytes after the block")
    return header, txs


def block_hash(raw_block):
    return hash_hex(sha256d(read_block_header(Reader(raw_block))))


def read_block_file(path, message_start=TEST_MESSAGE_START):
    """Raw blocks of a bootstrap file: records of message start, uint32
    size and the block."""
    blocks = []
    with open(path, "rb") as file:
        data = file.read()
    pos = 0
    while pos + 8 <= len(data):
        if data[pos:pos + 4] != message_start:
            raise ValueError("no message start at byte %d" % pos)
        size = struct.unpack_from("<I", data, pos + 4)[0]
        blocks.append(data[pos + 8:pos + 8 + size])
        pos += 8 + size
    return blocks


def write_block_file(path, blocks, message_start=TEST_MESSAGE_START):
    with open(path, "wb") as file:
        for raw in blocks:
            file.write(message_start + u32(len(raw)) + raw)


# -- merkle blocks

def merkle_parent(left, right):
    return sha256d(left + right)


def decode_merkleblock(data):
    reader = _reader(data)
    header = read_block_header(reader)
    tx_count = reader.unpack("<I")
    hashes = [reader.hash() for _ in range(reader.compact_size())]
    flag_bytes = reader.var_bytes()
    flags = [(flag_bytes[i // 8] >> (i % 8)) & 1 for i in range(len(flag_bytes) * 8)]
    return header, tx_count, hashes, flags


def extract_matches(tx_count, hashes, flags):
    """(merkle root, matched txids as raw hashes) of a partial tree: depth
    first from the root, a flag bit per visited node, a hash where the walk
    stops. Raises ValueError for a malformed tree."""
    if tx_count == 0:
        raise ValueError("empty tree")
    height = 0
    while (tx_count + (1 << height) - 1) >> height > 1:
        height += 1
    state = {"bit": 0, "hash": 0}
    matched = []

    def width(level):
        return (tx_count + (1 << level) - 1) >> level

    def walk(level, pos):
        if state["bit"] >= len(flags):
            raise ValueError("out of flag bits")
        flag = flags[state["bit"]]
        state["bit"] += 1
        if level == 0 or not flag:
            if state["hash"] >= len(hashes):
                raise ValueError("out of hashes")
            value = hashes[state["hash"]]
            state["hash"] += 1
            if level == 0 and flag:
                matched.append(value)
            return value
        left = walk(level - 1, pos * 2)
        right = walk(level - 1, pos * 2 + 1) if pos * 2 + 1 < width(level - 1) else left
        return merkle_parent(left, right)

    root = walk(height, 0)
    if state["hash"] != len(hashes) or (state["bit"] + 7) // 8 != (len(flags) + 7) // 8:
        raise ValueError("unused hashes or flag bytes")
    return root, matched


# -- bloom filters

def murmur3(seed, data):
    c1, c2 = 0xcc9e2d51, 0x1b873593
    mask = 0xFFFFFFFF

    def rotl(x, r):
        return ((x << r) | (x >> (32 - r))) & mask

    h = seed & mask
    blocks = len(data) // 4
    for i in range(blocks):
        k = struct.unpack_from("<I", data, 4 * i)[0]
        k = rotl((k * c1) & mask, 15) * c2 & mask
        h = (rotl(h ^ k, 13) * 5 + 0xe6546b64) & mask
    tail = data[4 * blocks:]
    k = 0
    for i, byte in enumerate(tail):
        k |= byte << (8 * i)
    if tail:
        k = rotl((k * c1) & mask, 15) * c2 & mask
        h ^= k
    h ^= len(data)
    h ^= h >> 16
    h = (h * 0x85ebca6b) & mask
    h ^= h >> 13
    h = (h * 0xc2b2ae35) & mask
    h ^= h >> 16
    return h


class BloomFilter:
    """A peer bloom filter as "filterload" carries it."""

    def __init__(self, size_bytes=64, hash_count=5, tweak=0, flags=0):
        self.bits = bytearray(size_bytes)
        self.hash_count = hash_count
        self.tweak = tweak
        self.flags = flags

    def add(self, data):
        for i in range(self.hash_count):
            bit = murmur3(i * 0xFBA4C795 + self.tweak, data) % (len(self.bits) * 8)
            self.bits[bit >> 3] |= 1 << (bit & 7)

    def filterload(self):
        return var_bytes(bytes(self.bits)) + u32(self.hash_count) + u32(self.tweak) + u8(self.flags)


def filterload_raw(filter_bytes, hash_count, tweak=0, flags=0):
    return var_bytes(filter_bytes) + u32(hash_count) + u32(tweak) + u8(flags)


def filteradd(data):
    return var_bytes(data)


# -- alerts: secp256k1 compact signatures in pure Python

_P = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F
_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
_G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
      0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def _point_add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % _P == 0:
        return None
    if a == b:
        slope = 3 * a[0] * a[0] * pow(2 * a[1], -1, _P) % _P
    else:
        slope = (b[1] - a[1]) * pow(b[0] - a[0], -1, _P) % _P
    x = (slope * slope - a[0] - b[0]) % _P
    return x, (slope * (a[0] - x) - a[1]) % _P


def _point_mul(k, point=_G):
    result = None
    while k:
        if k & 1:
            result = _point_add(result, point)
        point = _point_add(point, point)
        k >>= 1
    return result


class SigningKey:
    """A secp256k1 key that signs 32-byte hashes in the 65-byte compact
    form (27 + recovery id, r, s) that alerts carry."""

    def __init__(self, secret=None):
        self.secret = secret or (secrets.randbelow(_N - 1) + 1)
        self.point = _point_mul(self.secret)

    def public_hex(self):
        x, y = self.point
        return (bytes([2 + (y & 1)]) + x.to_bytes(32, "big")).hex()

    def sign_compact(self, digest):
        z = int.from_bytes(digest, "big")
        while True:
            k = secrets.randbelow(_N - 1) + 1
            r_point = _point_mul(k)
            r = r_point[0] % _N
            if r == 0 or r_point[0] >= _N:
                continue
            s = pow(k, -1, _N) * (z + r * self.secret) % _N
            if s == 0:
                continue
            recid = r_point[1] & 1
            if s > _N // 2:
                s = _N - s
                recid ^= 1
            return bytes([27 + recid]) + r.to_bytes(32, "big") + s.to_bytes(32, "big")


def alert_payload(alert_id, status_bar, relay_until=None, expiration=None, cancel=0, set_cancel=(),
                  min_ver=0, max_ver=0x7FFFFFFF, sub_ver=(), priority=1, comment=b"", spare=b""):
    now = int(time.time())
    return (i32(1) + i64(relay_until or now + 3600) + i64(expiration or now + 3600) + i32(alert_id) +
            i32(cancel) + var_list([i32(c) for c in set_cancel]) + i32(min_ver) + i32(max_ver) +
            var_list([var_bytes(s) for s in sub_ver]) + i32(priority) + var_bytes(comment) +
            var_bytes(status_bar) + var_bytes(spare))


def alert(payload, key=None, signature=None):
    """"alert" payload: the signed payload and its compact signature."""
    if signature is None:
        signature = key.sign_compact(sha256d(payload))
    return var_bytes(payload) + var_bytes(signature)


def decode_alert(data):
    reader = _reader(data)
    return reader.var_bytes(), reader.var_bytes()


# -- the connection

def frame(command, payload=b"", message_start=TEST_MESSAGE_START):
    name = command.encode() if isinstance(command, str) else command
    return message_start + name.ljust(12, b"\0") + u32(len(payload)) + checksum(payload) + payload


class PeerClosed(Exception):
    pass


class TestPeer:
    def __init__(self, sock, message_start=TEST_MESSAGE_START):
        self.sock = sock
        self.message_start = message_start
        self.buffer = b""
        self.received = []
        self.peer_version = None

    @classmethod
    def connect(cls, target, source=None, timeout=10.0, message_start=TEST_MESSAGE_START):
        """Connects to target (host, port); source (host, port) binds the
        local end first, e.g. to a 198.51.100.x address on lo."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        if source:
            sock.bind(source)
        sock.connect(target)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return cls(sock, message_start)

    @classmethod
    def listen(cls, host="127.0.0.1"):
        """(listening socket, port) for a node to dial; `accept` wraps the
        first connection."""
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((host, 0))
        server.listen(8)
        return server, server.getsockname()[1]

    @classmethod
    def accept(cls, server, timeout=10.0):
        server.settimeout(timeout)
        sock, _ = server.accept()
        sock.settimeout(timeout)
        return cls(sock)

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, command, payload=b""):
        self.send_raw(frame(command, payload, self.message_start))

    def _fill(self, deadline):
        remaining = deadline - time.time()
        if remaining <= 0:
            raise TimeoutError("no message in time")
        self.sock.settimeout(remaining)
        try:
            chunk = self.sock.recv(1 << 16)
        except socket.timeout:
            raise TimeoutError("no message in time")
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            raise PeerClosed("the node closed the connection")
        self.buffer += chunk

    def receive(self, timeout=10.0):
        """The next message as (command, payload); checks the message start
        and the checksum."""
        deadline = time.time() + timeout
        while len(self.buffer) < HEADER_SIZE:
            self._fill(deadline)
        head = self.buffer[:HEADER_SIZE]
        if head[:4] != self.message_start:
            raise ValueError("wrong message start %s" % head[:4].hex())
        command = head[4:16].rstrip(b"\0").decode("ascii")
        size = struct.unpack_from("<I", head, 16)[0]
        while len(self.buffer) < HEADER_SIZE + size:
            self._fill(deadline)
        payload = self.buffer[HEADER_SIZE:HEADER_SIZE + size]
        self.buffer = self.buffer[HEADER_SIZE + size:]
        if head[20:24] != checksum(payload):
            raise ValueError("bad checksum on %s" % command)
        return command, payload

    def wait_for(self, command, timeout=10.0, match=None):
        """Payload of the next `command` message (for which match(payload),
        when given, holds); answers "ping" on the way."""
        deadline = time.time() + timeout
        while True:
            got, payload = self.receive(max(0.001, deadline - time.time()))
            self.received.append((got, payload))
            if got == command and (match is None or match(payload)):
                return payload
            if got == "ping" and command != "ping":
                self.send("pong", payload)

    def mark(self):
        """A position in `received`, for `commands_since`."""
        return len(self.received)

    def commands_since(self, mark):
        return [command for command, _ in self.received[mark:]]

    def collect(self, seconds):
        """Every message that arrives within the time, answering pings."""
        messages = []
        deadline = time.time() + seconds
        while True:
            try:
                got, payload = self.receive(max(0.001, deadline - time.time()))
            except TimeoutError:
                return messages
            messages.append((got, payload))
            self.received.append((got, payload))
            if got == "ping":
                self.send("pong", payload)

    def expect_silence(self, seconds, commands=None):
        """Fails when a message (of one of `commands`) arrives in time."""
        for got, _ in self.collect(seconds):
            if commands is None or got in commands:
                raise AssertionError("unexpected %s" % got)

    def is_closed(self, timeout=5.0):
        """True when the node closes the connection within the time."""
        try:
            self.collect(timeout)
        except PeerClosed:
            return True
        return False

    def handshake(self, start_height=0, timeout=10.0, **fields):
        """Sends "version", waits for the node's "version" and "verack", and
        sends "verack"; returns the node's decoded version."""
        self.send("version", version(start_height=start_height, **fields))
        self.peer_version = decode_version(self.wait_for("version", timeout))
        self.wait_for("verack", timeout)
        self.send("verack")
        return self.peer_version

    def answer_handshake(self, start_height=0, timeout=10.0, **fields):
        """For a connection the node opened: waits for its "version", then
        answers with ours and both "verack"s."""
        self.peer_version = decode_version(self.wait_for("version", timeout))
        self.send("version", version(start_height=start_height, **fields))
        self.send("verack")
        self.wait_for("verack", timeout)
        return self.peer_version

    def ping(self, timeout=10.0):
        """A ping round trip: every message the node queued before it has
        been handled when the pong arrives."""
        nonce = secrets.randbits(64)
        self.send("ping", u64(nonce))
        self.wait_for("pong", timeout, match=lambda p: read_u64(Reader(p)) == nonce)

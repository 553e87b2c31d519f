"""SSH protocol 1.5 wire pieces shared by the peer server and its self-test client.

Promises: message numbers, the SSH-1 CRC-32, string and multiple-precision
integer encoding with a bounds-checked reader, the three session ciphers in
their SSH-1 arrangements (DES-CBC, inner-CBC triple DES, Blowfish-CBC with
little-endian words), PKCS #1 v1.5 type 2 padding with raw RSA, and a packet
stream over a socket that frames, pads, checks and encrypts packets.

Everything here is written against the published SSH-1 protocol and uses
pycryptodome (Cryptodome) and Python integers, so it shares no code with the
client under test.
"""

import array
import hashlib
import os
import socket
import struct
import threading
import zlib

from Cryptodome.Cipher import Blowfish, DES
from Cryptodome.PublicKey import RSA
from Cryptodome.Util.number import getPrime, inverse

try:
    # OpenSSL's Blowfish, when the cryptography package has it, is the faster
    # of the two (the same bytes); pycryptodome's is used otherwise.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish as _OpenSslBlowfish
        except ImportError:
            from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish as _OpenSslBlowfish
        from cryptography.hazmat.primitives.ciphers import Cipher as _OpenSslCipher, modes as _openssl_modes
except ImportError:
    _OpenSslBlowfish = None

# Message numbers of SSH protocol 1.5.
MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_RHOSTS = 5
CMSG_AUTH_RSA = 6
SMSG_AUTH_RSA_CHALLENGE = 7
CMSG_AUTH_RSA_RESPONSE = 8
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXITSTATUS = 20
MSG_CHANNEL_OPEN_CONFIRMATION = 21
MSG_CHANNEL_OPEN_FAILURE = 22
MSG_CHANNEL_DATA = 23
MSG_CHANNEL_CLOSE = 24
MSG_CHANNEL_CLOSE_CONFIRMATION = 25
CMSG_PORT_FORWARD_REQUEST = 28
MSG_PORT_OPEN = 29
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
MSG_DEBUG = 36
CMSG_REQUEST_COMPRESSION = 37

MSG_NAMES = {
    1: "DISCONNECT", 2: "SMSG_PUBLIC_KEY", 3: "CMSG_SESSION_KEY", 4: "CMSG_USER",
    5: "CMSG_AUTH_RHOSTS", 6: "CMSG_AUTH_RSA", 7: "SMSG_AUTH_RSA_CHALLENGE",
    8: "CMSG_AUTH_RSA_RESPONSE", 9: "CMSG_AUTH_PASSWORD", 10: "CMSG_REQUEST_PTY",
    11: "CMSG_WINDOW_SIZE", 12: "CMSG_EXEC_SHELL", 13: "CMSG_EXEC_CMD",
    14: "SMSG_SUCCESS", 15: "SMSG_FAILURE", 16: "CMSG_STDIN_DATA",
    17: "SMSG_STDOUT_DATA", 18: "SMSG_STDERR_DATA", 19: "CMSG_EOF",
    20: "SMSG_EXITSTATUS", 21: "CHANNEL_OPEN_CONFIRMATION", 22: "CHANNEL_OPEN_FAILURE",
    23: "CHANNEL_DATA", 24: "CHANNEL_CLOSE", 25: "CLOSE_CONFIRMATION",
    28: "CMSG_PORT_FORWARD_REQUEST", 29: "PORT_OPEN",
    32: "MSG_IGNORE", 33: "CMSG_EXIT_CONFIRMATION",
    36: "MSG_DEBUG",
}

# Cipher numbers.
CIPHER_NONE = 0
CIPHER_DES = 2
CIPHER_3DES = 3
CIPHER_BLOWFISH = 6
CIPHER_NAMES = {CIPHER_NONE: "none", CIPHER_DES: "des", CIPHER_3DES: "3des",
                CIPHER_BLOWFISH: "blowfish"}

AUTH_RSA = 2
AUTH_PASSWORD = 3

# Largest length field accepted (the protocol's own limit).
MAX_PACKET_LENGTH = 262144


class ProtocolError(Exception):
    """The peer sent something this side refuses; the text says what."""


def msg_name(kind):
    """Readable name of a message number."""
    return MSG_NAMES.get(kind, "type %d" % kind)


def crc32(data):
    """CRC-32 in the SSH-1 form: reflected 0xEDB88320, initial 0, no final inversion.

    zlib computes the common form, which inverts on entry and exit; starting it
    from the all-ones value and inverting its result cancels both inversions.
    """
    return (~zlib.crc32(data, 0xFFFFFFFF)) & 0xFFFFFFFF


# ---------------------------------------------------------------- encoding

def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def string(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return u32(len(data)) + data


def int_to_bytes(value, length):
    return value.to_bytes(length, "big")


def mpint(value, bits=None):
    """Multiple-precision integer: u16 bit count, then (bits + 7) / 8 bytes."""
    if bits is None:
        bits = value.bit_length()
    return struct.pack(">H", bits) + int_to_bytes(value, (bits + 7) // 8)


class Reader:
    """Bounds-checked reader over one message's data."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, count, what="field"):
        if count < 0 or self.pos + count > len(self.data):
            raise ProtocolError("%s runs past the message (%d bytes needed, %d left)"
                                % (what, count, len(self.data) - self.pos))
        piece = self.data[self.pos:self.pos + count]
        self.pos += count
        return piece

    def u8(self, what="byte"):
        return self.take(1, what)[0]

    def u16(self, what="u16"):
        return struct.unpack(">H", self.take(2, what))[0]

    def u32(self, what="u32"):
        return struct.unpack(">I", self.take(4, what))[0]

    def string(self, what="string"):
        length = self.u32(what + " length")
        return self.take(length, what)

    def mpint_raw(self, what="integer"):
        """Returns (bit count, value bytes exactly as sent)."""
        bits = self.u16(what + " bit count")
        return bits, self.take((bits + 7) // 8, what)

    def mpint(self, what="integer"):
        return int.from_bytes(self.mpint_raw(what)[1], "big")

    def left(self):
        return len(self.data) - self.pos

    def rest(self):
        piece = self.data[self.pos:]
        self.pos = len(self.data)
        return piece


# ---------------------------------------------------------------- RSA

def make_rsa_key(bits):
    """RSA key with a modulus of exactly `bits` bits and exponent 65537.

    pycryptodome refuses to generate keys below 1024 bits, so small keys are
    built from two primes of half the size.
    """
    if bits >= 1024:
        return RSA.generate(bits)
    e = 65537
    while True:
        p = getPrime(bits // 2)
        q = getPrime(bits - bits // 2)
        n = p * q
        if p == q or n.bit_length() != bits:
            continue
        phi = (p - 1) * (q - 1)
        if phi % e == 0:
            continue
        d = inverse(e, phi)
        return RSA.construct((n, e, d, p, q))


def modulus_bytes(key):
    return (key.n.bit_length() + 7) // 8


def pkcs1_pad(data, k):
    """PKCS #1 v1.5 encryption block of type 2 for a k-byte modulus."""
    if len(data) > k - 3:
        raise ProtocolError("%d bytes do not fit a %d-byte RSA block" % (len(data), k))
    pad = bytearray()
    while len(pad) < k - len(data) - 3:
        pad.extend(b for b in os.urandom(k) if b != 0)
    return b"\x00\x02" + bytes(pad[:k - len(data) - 3]) + b"\x00" + data


def pkcs1_unpad(block):
    """Inverse of pkcs1_pad: (data, padding length); refuses a malformed block."""
    if len(block) < 3 or block[0] != 0 or block[1] != 2:
        raise ProtocolError("RSA block does not start with 00 02")
    end = block.find(b"\x00", 2)
    if end < 0:
        raise ProtocolError("RSA block has no end of padding")
    return block[end + 1:], end - 2


def rsa_public(key, data):
    """Pads data and encrypts it with the public key: modulus-length bytes."""
    k = modulus_bytes(key)
    m = int.from_bytes(pkcs1_pad(data, k), "big")
    return int_to_bytes(pow(m, key.e, key.n), k)


def rsa_private(key, data):
    """Decrypts a modulus-length block with the private key and removes its padding."""
    k = modulus_bytes(key)
    c = int.from_bytes(data, "big")
    if c >= key.n:
        raise ProtocolError("RSA block is not below the modulus")
    block = int_to_bytes(pow(c, key.d, key.n), k)
    return pkcs1_unpad(block)


# ---------------------------------------------------------------- ciphers

def _swap_words(data):
    """Reverses the bytes of every 4-byte group."""
    words = array.array("I", data)
    assert words.itemsize == 4
    words.byteswap()
    return words.tobytes()


class _Des3Inner:
    """SSH-1 triple DES: three complete CBC passes, each with its own chaining value.

    `chaining()` gives the three chaining values as they stand (the last block
    each pass chained on, as bytes); `ivs` starts the passes from such values.
    """

    def __init__(self, key, encrypting, ivs=None):
        ivs = ivs or [bytes(8)] * 3
        k1, k2, k3 = key[0:8], key[8:16], key[16:24]
        # (step, whether the pass encrypts): an encrypting pass chains on what
        # it puts out, a decrypting one on what it is given.
        if encrypting:
            self.passes = [(DES.new(k1, DES.MODE_CBC, iv=ivs[0]).encrypt, True),
                           (DES.new(k2, DES.MODE_CBC, iv=ivs[1]).decrypt, False),
                           (DES.new(k3, DES.MODE_CBC, iv=ivs[2]).encrypt, True)]
        else:
            self.passes = [(DES.new(k3, DES.MODE_CBC, iv=ivs[0]).decrypt, False),
                           (DES.new(k2, DES.MODE_CBC, iv=ivs[1]).encrypt, True),
                           (DES.new(k1, DES.MODE_CBC, iv=ivs[2]).decrypt, False)]
        self.ivs = list(ivs)

    def __call__(self, data):
        for index, (step, encrypts) in enumerate(self.passes):
            out = step(data)
            if data:
                self.ivs[index] = (out if encrypts else data)[-8:]
            data = out
        return data

    def chaining(self):
        return list(self.ivs)


def _openssl_blowfish(key, encrypting, iv):
    """OpenSSL's Blowfish-CBC step (chaining across calls), or None without it."""
    if _OpenSslBlowfish is None:
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            cipher = _OpenSslCipher(_OpenSslBlowfish(key), _openssl_modes.CBC(iv))
            return (cipher.encryptor() if encrypting else cipher.decryptor()).update
    except Exception:  # an OpenSSL without the legacy ciphers
        return None


class _BlowfishSsh1:
    """Blowfish-CBC whose block words are read and written little-endian.

    pycryptodome reads words big-endian; reversing each 4-byte group before and
    after gives the same bytes, chaining included. `chaining()` and `ivs` as
    for triple DES, with one value.
    """

    def __init__(self, key, encrypting, ivs=None):
        self.encrypting = encrypting
        self.iv = ivs[0] if ivs else bytes(8)
        self.step = _openssl_blowfish(key, encrypting, _swap_words(self.iv))
        if self.step is None:
            cipher = Blowfish.new(key, Blowfish.MODE_CBC, iv=_swap_words(self.iv))
            self.step = cipher.encrypt if encrypting else cipher.decrypt

    def __call__(self, data):
        out = _swap_words(self.step(_swap_words(data)))
        if data:
            self.iv = (out if self.encrypting else data)[-8:]
        return out

    def chaining(self):
        return [self.iv]


def make_cipher(kind, session_key, encrypting, ivs=None):
    """Callable that encrypts (or decrypts) whole 8-byte blocks, chaining across calls.

    For triple DES and Blowfish, ivs (a list of 8-byte chaining values, what
    the cipher's chaining() gave) continues a chain instead of starting one.
    """
    if kind == CIPHER_DES:
        cipher = DES.new(session_key[0:8], DES.MODE_CBC, iv=bytes(8))
        return cipher.encrypt if encrypting else cipher.decrypt
    if kind == CIPHER_3DES:
        return _Des3Inner(session_key, encrypting, ivs)
    if kind == CIPHER_BLOWFISH:
        return _BlowfishSsh1(session_key[0:32], encrypting, ivs)
    raise ProtocolError("no such cipher %d" % kind)


def session_id(host_modulus_bytes, server_modulus_bytes, cookie):
    """MD5 of the host key modulus, the server key modulus (bytes as sent) and the cookie."""
    return hashlib.md5(host_modulus_bytes + server_modulus_bytes + cookie).digest()


# ---------------------------------------------------------------- packets

def frame(kind, data, padding=None, crc_xor=0, length_override=None):
    """Plain packet body (padding, type, data, CRC) and its length field.

    The keyword arguments exist for hostile tests: fixed padding bytes, a CRC
    deliberately altered, or a length field that lies.
    """
    return frame_payload(bytes([kind]) + data, padding, crc_xor, length_override)


def frame_payload(payload, padding=None, crc_xor=0, length_override=None):
    """frame() for a payload made already: type and data, deflated once
    compression is on."""
    length = len(payload) + 4
    pad_len = 8 - (length % 8)
    if padding is None:
        padding = os.urandom(pad_len)
    body = padding + payload
    body += u32(crc32(body) ^ crc_xor)
    field = length if length_override is None else length_override
    return u32(field), body


class PacketStream:
    """Packets over a connected socket, in both directions.

    Sending is serialised by a lock so that two threads (protocol replies and
    shell output) never interleave their encryption chains or bytes.
    """

    def __init__(self, sock, log=None):
        self.sock = sock
        self.encrypt = None
        self.decrypt = None
        self.cipher_kind = CIPHER_NONE
        self.session_key = None
        self.deflater = None
        self.inflater = None
        # Bytes of compressed packets received, and what they inflated to.
        self.compressed_in = 0
        self.inflated_in = 0
        self.send_lock = threading.Lock()
        self.buffer = b""
        self.muted = False
        # The length field of the packet received last.
        self.last_length = 0
        # When set, delegate(kind, data) sends each packet in place of this
        # stream (a native program owns the connection meanwhile).
        self.delegate = None
        self.log = log or (lambda text: None)

    def start_cipher(self, kind, session_key):
        self.cipher_kind, self.session_key = kind, session_key
        self.encrypt = make_cipher(kind, session_key, True)
        self.decrypt = make_cipher(kind, session_key, False)

    def resume_encryption(self, ivs):
        """Continues sending from chaining values another encrypter left (hold send_lock)."""
        self.encrypt = make_cipher(self.cipher_kind, self.session_key, True, ivs)

    def start_compression(self, level, outgoing_only=False):
        """From now on type and data travel deflated, one zlib stream per direction
        (only what is sent with outgoing_only)."""
        with self.send_lock:
            self.deflater = zlib.compressobj(level)
            if not outgoing_only:
                self.inflater = zlib.decompressobj()

    def send_raw(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send(self, kind, data=b"", stall=False, repeat_block=False, **hostile):
        """Frames, encrypts when a cipher is on, and sends one packet.

        With stall, only the length field and the first half of the body go
        out, and nothing more is sent on this stream afterwards. With
        repeat_block, a copy of the first ciphertext block is inserted after
        it (the length field grows by 8), as an attacker who splices blocks
        into the stream would.
        """
        with self.send_lock:
            if self.muted:
                return
            if self.delegate is not None:
                self.delegate(kind, data)
                return
            if self.deflater is not None:
                packed = self.deflater.compress(bytes([kind]) + data)
                packed += self.deflater.flush(zlib.Z_PARTIAL_FLUSH)
                field, body = frame_payload(packed, **hostile)
            else:
                field, body = frame(kind, data, **hostile)
            if self.encrypt:
                body = self.encrypt(body)
            if repeat_block:
                field = u32(struct.unpack(">I", field)[0] + 8)
                body = body[:8] + body[:8] + body[8:]
            if stall:
                self.muted = True
                body = body[:len(body) // 2]
            self.sock.sendall(field + body)

    def send_body(self, field_value, body, mute_after=False):
        """Sends a length field and a prepared plain body (encrypted when a cipher is on).

        With mute_after, nothing more is sent on this stream afterwards.
        """
        with self.send_lock:
            self.muted = mute_after
            if self.encrypt:
                body = self.encrypt(body)
            self.sock.sendall(u32(field_value) + body)

    def read_exact(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        piece, self.buffer = self.buffer[:count], self.buffer[count:]
        return piece

    def read_line(self, limit=1024):
        """Reads up to and including a line feed (identification exchange)."""
        while b"\n" not in self.buffer:
            if len(self.buffer) > limit:
                raise ProtocolError("identification line longer than %d bytes" % limit)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        end = self.buffer.index(b"\n") + 1
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    def recv_any(self):
        """Next packet as (type, data), including ignore and debug messages."""
        length = struct.unpack(">I", self.read_exact(4))[0]
        if length < 5 or length > MAX_PACKET_LENGTH:
            raise ProtocolError("bad packet length %d" % length)
        pad_len = 8 - (length % 8)
        body = self.read_exact(length + pad_len)
        self.last_length = length
        if self.decrypt:
            body = self.decrypt(body)
        expected = struct.unpack(">I", body[-4:])[0]
        if crc32(body[:-4]) != expected:
            raise ProtocolError("bad CRC in a packet of length %d" % length)
        if self.inflater is not None:
            payload = self.inflater.decompress(body[pad_len:-4], MAX_PACKET_LENGTH + 1)
            if len(payload) > MAX_PACKET_LENGTH or self.inflater.unconsumed_tail:
                raise ProtocolError("compressed packet inflates past %d bytes" % MAX_PACKET_LENGTH)
            if not payload:
                raise ProtocolError("compressed packet inflates to nothing")
            self.compressed_in += length - 4
            self.inflated_in += len(payload)
            return payload[0], payload[1:]
        return body[pad_len], body[pad_len + 1:-4]

    def recv(self):
        """Next packet that is not an ignore or debug message."""
        while True:
            kind, data = self.recv_any()
            if kind == MSG_IGNORE:
                self.log("received MSG_IGNORE (%d bytes)" % len(data))
                continue
            if kind == MSG_DEBUG:
                text = Reader(data).string("debug text") if len(data) >= 4 else data
                self.log("received MSG_DEBUG %r" % text)
                continue
            return kind, data


def connect(port, timeout=10.0):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock

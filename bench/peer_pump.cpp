// The peer server's bulk paths in native code, for the benchmarks: a server
// written in Python would otherwise set the pace of a flood or a transfer,
// not the client under test. On a pty it takes over the server-to-client
// direction of one session while the shell runs: reads the shell's pty
// master, frames SMSG_STDOUT_DATA packets (length, 1 to 8 random padding
// bytes to a multiple of 8, type, string, CRC-32 of padding, type and
// string), encrypts them by continuing the chaining state the server's own
// stream had, and writes them to the connection. At the end it hands the
// chaining state back. On pipes it takes both directions for the rest of
// the session (--pipes below).
//
// It uses OpenSSL's Blowfish and DES block functions and zlib's CRC, never
// the client's code: the server must stay independent of what it tests.
//
// Usage: peer_pump PTY_FD SOCKET_FD
//   stdin, first line: "blowfish KEY IV" or "3des KEY IV1 IV2 IV3" (hex; the
//   Blowfish key is 32 bytes, the triple DES key 24; each IV is the chaining
//   value of one CBC pass as bytes on the wire). Later on stdin, a line or
//   its end means the shell has ended: the pump then stops once the pty has
//   been quiet for 50 ms (a background job may still hold it open).
//   It stops by itself at the pty's end of file or EIO. On stdout, at the
//   end: the chaining values in the same form ("IV" or "IV1 IV2 IV3"), then
//   a line "bytes N packets M". Exit status 0; 1 when the connection failed
//   (the chaining state is then lost), 2 for bad arguments.
//
//   peer_pump --pipes STDOUT_FD STDERR_FD STDIN_FD SOCKET_FD [CHANNEL_FDS]
//   stdin: a line for each direction, sending then receiving, in the form
//   above (the receiving values are the server's decryption chain), then
//   "buffered N" and N bytes the server had read from the connection but
//   not yet as packets. Then messages, each a code byte, a u32 length (big-
//   endian) and that many bytes: 'P' with a packet's type and data, sent in
//   order with the command's output; 'F' with u32 our channel, u32 the
//   client's (0xFFFFFFFF until its OPEN_CONFIRMATION) and a packet as 'P'
//   has it: a forwarded channel whose target socket comes at the same time
//   on the Unix socket CHANNEL_FDS (SCM_RIGHTS), which the pump carries
//   both ways from then on (see Channels) after sending the packet
//   (OPEN_CONFIRMATION, or the PORT_OPEN of a remote forward). At the end of
//   stdin what is queued is sent and the pump exits (0; 1 when the
//   connection failed).
//   It sends the command's stdout and stderr as SMSG_STDOUT_DATA and
//   SMSG_STDERR_DATA, reads and checks the client's packets, writes
//   CMSG_STDIN_DATA to the command's stdin and closes it at the first
//   CMSG_EOF. On stdout, messages of the same form: 'P' a packet it does not
//   handle (type and data; also STDIN_DATA and EOF after the EOF), 'E' the
//   EOF came, 'O' both outputs reached their end (all queued), 'T' (u32
//   our channel) a channel's target reached its end (its CHANNEL_CLOSE is
//   queued next), 'L' a line for the log, 'X' a received packet broke the protocol (the reason), 'C'
//   the connection ended ("closed" or the error), 'S' at the end, what it
//   moved.
//
//   peer_pump --alone send|receive blowfish|3des FILE
//   times the pipes mode alone with `cat FILE` or `cat > /dev/null` and a
//   client that does no more than it must (see alone()); prints "seconds S".
//   channel-send and channel-receive time a forwarded channel the same way
//   (see channelAlone()).
//
//   peer_pump --time blowfish|3des MEGABYTES
//   times each way of encrypting (triple DES: the three passes one after
//   another, interleaved block by block, and in three pipeline threads, the
//   way the pump uses) on packet-sized pieces and prints the seconds of each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t OUTPUT_MAX = 16384;
constexpr uint8_t CMSG_STDIN_DATA = 16;
constexpr uint8_t SMSG_STDOUT_DATA = 17;
constexpr uint8_t SMSG_STDERR_DATA = 18;
constexpr uint8_t CMSG_EOF = 19;
constexpr uint8_t MSG_CHANNEL_OPEN_CONFIRMATION = 21;
constexpr uint8_t MSG_CHANNEL_OPEN_FAILURE = 22;
constexpr uint8_t MSG_CHANNEL_DATA = 23;
constexpr uint8_t MSG_CHANNEL_CLOSE = 24;
// A channel whose client number is not known before its OPEN_CONFIRMATION.
constexpr uint32_t UNKNOWN_CHANNEL = 0xFFFFFFFF;
// The largest length field a packet may have.
constexpr size_t MAX_PACKET_LENGTH = 262144;
// How long the pty must stay quiet after the shell ended before the pump stops.
constexpr int QUIET_AFTER_END_MS = 50;

uint32_t loadLe(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void storeLe(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void storeBe(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

bool fromHex(const std::string& text, uint8_t* out, size_t size) {
    if (text.size() != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        out[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
        if (end != pair + 2) return false;
    }
    return true;
}

std::string toHex(const uint8_t* data, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

// A chaining value held as the two 32-bit words the block functions take
// (both ciphers here load their words little-endian).
struct Chain {
    uint32_t w[2] = {0, 0};
    void set(const uint8_t* p) { w[0] = loadLe(p), w[1] = loadLe(p + 4); }
    std::string hex() const {
        uint8_t bytes[8];
        storeLe(bytes, w[0]);
        storeLe(bytes + 4, w[1]);
        return toHex(bytes, 8);
    }
};

class Cipher {
public:
    virtual ~Cipher() = default;
    // Encrypts (or, when made for it, decrypts) whole 8-byte blocks in place,
    // chaining across calls.
    virtual void apply(uint8_t* data, size_t size) = 0;
    // The chaining values, hex, separated by spaces.
    virtual std::string state() const = 0;
};

// Blowfish-CBC with the words of each block read and written little-endian.
// libcrypto makes the key schedule; the rounds are written out here over its
// tables, so that the compiler keeps the whole chain in registers (20 MB in
// 0.155 s against 0.186 s with a BF_encrypt call per block). blowfishAgrees checks them against
// BF_encrypt.
class Blowfish : public Cipher {
public:
    Blowfish(const uint8_t* key, const Chain& iv, bool decrypting = false) : iv_(iv), decrypting_(decrypting) {
        BF_set_key(&key_, 32, key);
    }

    void apply(uint8_t* p, size_t size) override {
        uint32_t l = iv_.w[0], r = iv_.w[1];
        if (decrypting_) {
            for (; size >= 8; p += 8, size -= 8) {
                uint32_t cl = loadLe(p), cr = loadLe(p + 4), x = cl, y = cr;
                unblock(x, y);
                storeLe(p, x ^ l), storeLe(p + 4, y ^ r);
                l = cl, r = cr;
            }
        } else {
            for (; size >= 8; p += 8, size -= 8) {
                l ^= loadLe(p), r ^= loadLe(p + 4);
                block(l, r);
                storeLe(p, l), storeLe(p + 4, r);
            }
        }
        iv_.w[0] = l, iv_.w[1] = r;
    }

    std::string state() const override { return iv_.hex(); }

    void block(uint32_t& left, uint32_t& right) const {
        const BF_LONG* P = key_.P;
        const BF_LONG* S = key_.S;
        auto f = [S](uint32_t x) {
            return ((S[x >> 24] + S[256 + ((x >> 16) & 0xff)]) ^ S[512 + ((x >> 8) & 0xff)]) + S[768 + (x & 0xff)];
        };
        uint32_t l = left ^ P[0], r = right;
        for (int i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ P[i];
            l ^= f(r) ^ P[i + 1];
        }
        left = r ^ P[17], right = l;
    }

    // The inverse of block(): the same rounds with the subkeys in reverse.
    void unblock(uint32_t& left, uint32_t& right) const {
        const BF_LONG* P = key_.P;
        const BF_LONG* S = key_.S;
        auto f = [S](uint32_t x) {
            return ((S[x >> 24] + S[256 + ((x >> 16) & 0xff)]) ^ S[512 + ((x >> 8) & 0xff)]) + S[768 + (x & 0xff)];
        };
        uint32_t l = left ^ P[17], r = right;
        for (int i = 16; i >= 2; i -= 2) {
            r ^= f(l) ^ P[i];
            l ^= f(r) ^ P[i - 1];
        }
        left = r ^ P[0], right = l;
    }

    const BF_KEY& key() const { return key_; }

private:
    BF_KEY key_;
    Chain iv_;
    bool decrypting_;
};

bool blowfishAgrees() {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 29 + 3);
    Blowfish ours(key, Chain{});
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t l = i * 2654435761u, r = ~i * 40503u;
        BF_LONG theirs[2] = {l, r};
        BF_encrypt(theirs, &ours.key());
        ours.block(l, r);
        if (l != theirs[0] || r != theirs[1]) return false;
        BF_decrypt(theirs, &ours.key());
        ours.unblock(l, r);
        if (l != theirs[0] || r != theirs[1] || l != i * 2654435761u || r != ~i * 40503u) return false;
    }
    return true;
}

// DES's initial permutation and its inverse on a block's two words. Both are
// linear, so a CBC chain can run wholly between them: XOR with the chaining
// value commutes with the permutation. The three passes of triple DES then
// permute each block once on the way in and once on the way out, not three
// times each (DES_encrypt2 is DES without them).
#define PERM_OP(a, b, t, n, m) ((t) = ((((a) >> (n)) ^ (b)) & (m)), (b) ^= (t), (a) ^= ((t) << (n)))

void initialPermutation(DES_LONG w[2]) {
    DES_LONG l = w[0], r = w[1], t;
    PERM_OP(r, l, t, 4, 0x0f0f0f0fu);
    PERM_OP(l, r, t, 16, 0x0000ffffu);
    PERM_OP(r, l, t, 2, 0x33333333u);
    PERM_OP(l, r, t, 8, 0x00ff00ffu);
    PERM_OP(r, l, t, 1, 0x55555555u);
    w[0] = l, w[1] = r;
}

void finalPermutation(DES_LONG w[2]) {
    DES_LONG l = w[0], r = w[1], t;
    PERM_OP(r, l, t, 1, 0x55555555u);
    PERM_OP(l, r, t, 8, 0x00ff00ffu);
    PERM_OP(r, l, t, 2, 0x33333333u);
    PERM_OP(l, r, t, 16, 0x0000ffffu);
    PERM_OP(r, l, t, 4, 0x0f0f0f0fu);
    w[0] = l, w[1] = r;
}
#undef PERM_OP

// True when the permutations above with DES_encrypt2 give what DES_encrypt1 does.
bool permutationsAgree() {
    DES_cblock k = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    for (uint32_t i = 0; i < 64; ++i) {
        DES_LONG a[2] = {i * 2654435761u, ~i * 40503u}, b[2] = {a[0], a[1]};
        DES_encrypt1(a, &ks, DES_ENCRYPT);
        initialPermutation(b);
        DES_encrypt2(b, &ks, DES_ENCRYPT);
        finalPermutation(b);
        if (a[0] != b[0] || a[1] != b[1]) return false;
    }
    return true;
}

// Triple DES as three complete CBC passes, each with its own chaining value:
// encrypt with the first key, decrypt with the second, encrypt with the third;
// to decrypt, decrypt with the third, encrypt with the second, decrypt with
// the first. Blocks and chaining values are held permuted (see above)
// between the first pass's input and the third pass's output.
class TripleDes : public Cipher {
public:
    enum class Way { SERIAL, INTERLEAVED, THREADS };

    TripleDes(const uint8_t* key, const Chain ivs[3], Way way, bool decrypting = false) : way_(way) {
        for (int i = 0; i < 3; ++i) {
            DES_cblock k;
            std::memcpy(k, key + 8 * (decrypting ? 2 - i : i), 8);
            DES_set_key_unchecked(&k, &layer_[i].ks);
            layer_[i].iv = ivs[i];
            layer_[i].decrypts = decrypting == (i != 1);
            initialPermutation(layer_[i].iv.w);
        }
        if (way_ == Way::THREADS) {
            for (int layer = 1; layer < 3; ++layer) helpers_.emplace_back([this, layer] { helper(layer); });
        }
    }

    ~TripleDes() override {
        if (!helpers_.empty()) {
            stop_.store(true);
            generation_.fetch_add(1);
            generation_.notify_all();
            for (auto& t : helpers_) t.join();
        }
    }

    void apply(uint8_t* p, size_t size) override {
        size_t blocks = size / 8;
        switch (way_) {
        case Way::SERIAL:
            for (int layer = 0; layer < 3; ++layer) pass(layer, p, 0, blocks);
            break;
        case Way::INTERLEAVED: interleaved(p, blocks); break;
        case Way::THREADS: threaded(p, blocks); break;
        }
    }

    std::string state() const override {
        std::string text;
        for (int i = 0; i < 3; ++i) {
            Chain c = layer_[i].iv;
            finalPermutation(c.w);
            if (i > 0) text += ' ';
            text += c.hex();
        }
        return text;
    }

private:
    // One block of one pass: a decrypting pass chains on what it is given,
    // an encrypting one on what it puts out.
    void step(int layer, uint8_t* b) {
        DES_LONG d[2] = {loadLe(b), loadLe(b + 4)};
        Layer& at = layer_[layer];
        if (layer == 0) initialPermutation(d);
        if (at.decrypts) {
            DES_LONG in0 = d[0], in1 = d[1];
            DES_encrypt2(d, &at.ks, DES_DECRYPT);
            d[0] ^= at.iv.w[0], d[1] ^= at.iv.w[1];
            at.iv.w[0] = in0, at.iv.w[1] = in1;
        } else {
            d[0] ^= at.iv.w[0], d[1] ^= at.iv.w[1];
            DES_encrypt2(d, &at.ks, DES_ENCRYPT);
            at.iv.w[0] = d[0], at.iv.w[1] = d[1];
        }
        if (layer == 2) finalPermutation(d);
        storeLe(b, d[0]), storeLe(b + 4, d[1]);
    }

    void pass(int layer, uint8_t* p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) step(layer, p + 8 * i);
    }

    // Three independent chains in one loop: the first pass on block i, the
    // second on block i-1, the third on block i-2.
    void interleaved(uint8_t* p, size_t blocks) {
        for (size_t t = 0; t < blocks + 2; ++t) {
            if (t < blocks) step(0, p + 8 * t);
            if (t >= 1 && t <= blocks) step(1, p + 8 * (t - 1));
            if (t >= 2) step(2, p + 8 * (t - 2));
        }
    }

    // The calling thread runs the first pass; two helper threads follow it,
    // each chasing the blocks the pass before has finished.
    static constexpr uint32_t PIECE_BLOCKS = 64;

    void threaded(uint8_t* p, size_t count) {
        auto blocks = static_cast<uint32_t>(count);
        data_ = p;
        blocks_ = blocks;
        for (auto& layer : layer_) layer.done.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (uint32_t i = 0; i < blocks; i += PIECE_BLOCKS) {
            uint32_t to = std::min(blocks, i + PIECE_BLOCKS);
            pass(0, p, i, to);
            layer_[0].done.store(to, std::memory_order_release);
            layer_[0].done.notify_all();
        }
        for (uint32_t done = 0; done < blocks;) done = awaitChange(layer_[2].done, done);
    }

    // Waits until `counter` is no longer `seen`: spins a while (the pass
    // before is usually just a piece ahead), then sleeps in the kernel, so
    // that on a busy machine no thread spins against one that is not running.
    static uint32_t awaitChange(std::atomic<uint32_t>& counter, uint32_t seen) {
        for (int i = 0; i < 2048; ++i) {
            uint32_t now = counter.load(std::memory_order_acquire);
            if (now != seen) return now;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        counter.wait(seen, std::memory_order_acquire);
        return counter.load(std::memory_order_acquire);
    }

    void helper(int layer) {
        uint64_t seen = 0;
        for (;;) {
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            if (stop_.load()) return;
            // The caller sets the next packet's data only after this one is done.
            uint8_t* data = data_;
            uint32_t blocks = blocks_, at = 0;
            while (at < blocks) {
                uint32_t ready = awaitChange(layer_[layer - 1].done, at);
                pass(layer, data, at, ready);
                at = ready;
                layer_[layer].done.store(at, std::memory_order_release);
                layer_[layer].done.notify_all();
            }
        }
    }

    // Each pass's state on a cache line of its own: in three threads, passes
    // sharing a line would slow each other down at every block.
    struct alignas(64) Layer {
        DES_key_schedule ks;
        Chain iv;
        bool decrypts = false;
        std::atomic<uint32_t> done{0};  // blocks this pass has finished
    };

    Way way_;
    Layer layer_[3];
    std::vector<std::thread> helpers_;
    alignas(64) std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    uint8_t* data_ = nullptr;
    uint32_t blocks_ = 0;
};

// The way the pump encrypts triple DES: the fastest that --time measured (20
// MB: one pass after another 0.71 s, interleaved 0.72 s, threads 0.35 s).
// Interleaving gains nothing here, as each block is a call into libcrypto.
constexpr TripleDes::Way PUMP_DES3_WAY = TripleDes::Way::THREADS;

// Random padding bytes, drawn from the kernel a few kilobytes at a time.
class Padding {
public:
    void fill(uint8_t* out, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (used_ == sizeof pool_) refill();
            out[i] = pool_[used_++];
        }
    }

private:
    void refill() {
        size_t got = 0;
        while (got < sizeof pool_) {
            ssize_t n = getrandom(pool_ + got, sizeof pool_ - got, 0);
            if (n > 0) got += static_cast<size_t>(n);
            else if (errno != EINTR) std::abort();
        }
        used_ = 0;
    }
    uint8_t pool_[4096];
    size_t used_ = sizeof pool_;
};

uint32_t ssh1Crc(const uint8_t* data, size_t size) {
    // zlib's CRC inverts on entry and exit; starting from all ones and
    // inverting the result gives the SSH-1 form (initial 0, no inversion).
    uLong crc = 0xFFFFFFFFUL;
    while (size > 0) {
        uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece, size -= piece;
    }
    return static_cast<uint32_t>(~crc);
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n, size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out = {fd, POLLOUT, 0};
            poll(&out, 1, -1);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// One packet buffer: a message's data goes to a fixed place (a string's
// bytes at data(), other data at payload()), and the length field, padding
// and type go just before it.
class Framer {
public:
    static constexpr size_t HEAD = 4 + 8 + 1 + 4;  // length, most padding, type, string length
    // `capacity`: the most bytes of a string at data().
    explicit Framer(size_t capacity = OUTPUT_MAX) : buf_(HEAD + capacity + 4) {}
    uint8_t* data() { return buf_.data() + HEAD; }
    uint8_t* payload() { return buf_.data() + HEAD - 4; }
    size_t payloadCapacity() const { return buf_.size() - HEAD; }

    // Makes the `size` bytes at data() the message's one string; returns the
    // size of its payload.
    size_t putString(size_t size) {
        storeBe(payload(), static_cast<uint32_t>(size));
        return size + 4;
    }

    // Frames a message of `type` with the `size` bytes at payload(), encrypts
    // and sends it.
    bool send(int fd, uint8_t type, size_t size, Cipher& cipher) {
        size_t length = size + 1 + 4;  // type, CRC
        size_t pad = 8 - length % 8;
        uint8_t* body = payload() - 1 - pad;
        padding_.fill(body, pad);
        body[pad] = type;
        storeBe(payload() + size, ssh1Crc(body, pad + 1 + size));
        storeBe(body - 4, static_cast<uint32_t>(length));
        cipher.apply(body, pad + length);
        return writeAll(fd, body - 4, 4 + pad + length);
    }

private:
    std::vector<uint8_t> buf_;
    Padding padding_;
};

// What is waiting on the pty now, up to OUTPUT_MAX bytes: one read, then more
// while the poll says more is waiting. Sets `ended` at end of file or EIO.
size_t readWaiting(int fd, uint8_t* out, bool& ended) {
    size_t total = 0;
    while (total < OUTPUT_MAX) {
        ssize_t n = read(fd, out + total, OUTPUT_MAX - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        total += static_cast<size_t>(n);
        pollfd more = {fd, POLLIN, 0};
        if (poll(&more, 1, 0) <= 0 || !(more.revents & POLLIN)) break;
    }
    return total;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::unique_ptr<Cipher> makeCipher(const std::vector<std::string>& w, TripleDes::Way way, bool decrypting = false) {
    uint8_t key[32];
    Chain ivs[3];
    uint8_t iv[8];
    if (w.size() == 3 && w[0] == "blowfish" && fromHex(w[1], key, 32) && fromHex(w[2], iv, 8)) {
        ivs[0].set(iv);
        return std::make_unique<Blowfish>(key, ivs[0], decrypting);
    }
    if (w.size() == 5 && w[0] == "3des" && fromHex(w[1], key, 24)) {
        for (int i = 0; i < 3; ++i) {
            if (!fromHex(w[2 + i], iv, 8)) return nullptr;
            ivs[i].set(iv);
        }
        return std::make_unique<TripleDes>(key, ivs, way, decrypting);
    }
    return nullptr;
}

// Reads one line of stdin byte by byte, so that nothing after it is taken
// from the pipe.
bool readLine(std::string& line) {
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
        if (line.size() > 512) return false;
    }
}

// Exactly `size` bytes from fd; false at its end or on an error.
bool readExact(int fd, uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n, size -= static_cast<size_t>(n);
    }
    return true;
}

// Frames, encrypts and sends on a thread of its own, so that the pty (or a
// pipe) is read while the packet before is encrypted: a pty holds only a few
// kilobytes, and the shell waits whenever it is full. Packets go out in the
// order they were handed over; at most IN_FLIGHT of the output and
// CONTROL_IN_FLIGHT others wait at once, so nothing queues without bound.
class Sender {
public:
    static constexpr int IN_FLIGHT = 4;
    static constexpr int CONTROL_IN_FLIGHT = 2;
    enum Pool { OUTPUT, CONTROL };

    // With `control`, buffers for packets of any size are there too.
    Sender(int fd, Cipher& cipher, bool control = false) : fd_(fd), cipher_(cipher) {
        for (auto& framer : framers_) free_[OUTPUT].push_back(&framer);
        for (int i = 0; control && i < CONTROL_IN_FLIGHT; ++i) {
            large_.push_back(std::make_unique<Framer>(MAX_PACKET_LENGTH));
            free_[CONTROL].push_back(large_.back().get());
        }
        thread_ = std::thread([this] { run(); });
    }

    // A packet buffer to fill; waits while all of its pool are queued.
    // nullptr once a write has failed.
    Framer* take(Pool pool = OUTPUT) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_[pool].empty() || failed_; });
        if (failed_) return nullptr;
        Framer* framer = free_[pool].front();
        free_[pool].pop_front();
        return framer;
    }

    // Queues the message of `type` whose `size` bytes are at framer->payload().
    void send(Framer* framer, uint8_t type, size_t size, Pool pool = OUTPUT) {
        std::lock_guard lock(mutex_);
        queued_.push_back({framer, type, size, pool});
        changed_.notify_all();
    }

    // Sends what is queued, then stops; false when a write failed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
            changed_.notify_all();
        }
        thread_.join();
        return !failed_;
    }

    // Bytes of the STDOUT_DATA, STDERR_DATA and CHANNEL_DATA strings, and all packets.
    unsigned long long bytes = 0, packets = 0;
    int error = 0;

private:
    struct Job {
        Framer* framer;
        uint8_t type;
        size_t size;
        Pool pool;
    };

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queued_.empty() || finishing_; });
                if (queued_.empty()) return;
                job = queued_.front();
                queued_.pop_front();
            }
            bool sent = job.framer->send(fd_, job.type, job.size, cipher_);
            std::lock_guard lock(mutex_);
            if (!sent) {
                error = errno;
                failed_ = true;
                changed_.notify_all();
                return;
            }
            if (job.type == SMSG_STDOUT_DATA || job.type == SMSG_STDERR_DATA) bytes += job.size - 4;
            if (job.type == MSG_CHANNEL_DATA) bytes += job.size - 8;
            ++packets;
            free_[job.pool].push_back(job.framer);
            changed_.notify_all();
        }
    }

    int fd_;
    Cipher& cipher_;
    Framer framers_[IN_FLIGHT];
    std::vector<std::unique_ptr<Framer>> large_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Framer*> free_[2];
    std::deque<Job> queued_;
    bool finishing_ = false, failed_ = false;
    std::thread thread_;
};

int pump(int pty, int sock) {
    std::string line;
    std::unique_ptr<Cipher> cipher;
    if (readLine(line)) cipher = makeCipher(words(line), PUMP_DES3_WAY);
    if (!cipher) {
        std::fprintf(stderr, "peer_pump: expected \"blowfish KEY IV\" or \"3des KEY IV1 IV2 IV3\" on stdin\n");
        return 2;
    }
    auto sender = std::make_unique<Sender>(sock, *cipher);
    Framer* framer = nullptr;
    bool shellEnded = false, ended = false;
    pollfd fds[2] = {{pty, POLLIN, 0}, {0, POLLIN, 0}};
    while (!ended) {
        if (framer == nullptr && (framer = sender->take()) == nullptr) break;
        int ready = poll(fds, shellEnded ? 1 : 2, shellEnded ? QUIET_AFTER_END_MS : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) break;  // quiet since the shell ended
        if (!shellEnded && fds[1].revents) {
            char sink[64];
            (void)!read(0, sink, sizeof sink);
            shellEnded = true;
        }
        if (fds[0].revents) {
            size_t size = readWaiting(pty, framer->data(), ended);
            if (size > 0) {
                sender->send(framer, SMSG_STDOUT_DATA, framer->putString(size));
                framer = nullptr;
            }
        }
    }
    if (!sender->finish()) {
        std::fprintf(stderr, "peer_pump: writing to the connection failed: %s\n", std::strerror(sender->error));
        return 1;
    }
    std::printf("%s\nbytes %llu packets %llu\n", cipher->state().c_str(), sender->bytes, sender->packets);
    return 0;
}

// ---------------------------------------------------------------- pipes

// Received packets from a socket: length field, then padding, type, data and
// CRC, decrypted and checked. The buffer holds the largest packet and room
// to read more, so a receive takes whatever the kernel has.
class PacketReader {
public:
    enum class Got { PACKET, END, FAULT };

    PacketReader(int sock, Cipher& cipher, const std::string& buffered)
        : sock_(sock), cipher_(cipher), buf_(std::max<size_t>(4 * MAX_PACKET_LENGTH, buffered.size())) {
        std::memcpy(buf_.data(), buffered.data(), buffered.size());
        end_ = buffered.size();
    }

    // The next packet's type and data (valid until the next call); at END,
    // `problem` is "closed" or the connection's error, at FAULT what was wrong.
    Got next(uint8_t& type, const uint8_t*& data, size_t& size) {
        if (!fill(4)) return Got::END;
        uint32_t length = loadBe(buf_.data() + at_);
        if (length < 5 || length > MAX_PACKET_LENGTH) {
            problem = "bad packet length " + std::to_string(length);
            return Got::FAULT;
        }
        size_t pad = 8 - length % 8;
        if (!fill(4 + pad + length)) return Got::END;
        uint8_t* body = buf_.data() + at_ + 4;
        cipher_.apply(body, pad + length);
        if (ssh1Crc(body, pad + length - 4) != loadBe(body + pad + length - 4)) {
            problem = "bad CRC in a packet of length " + std::to_string(length);
            return Got::FAULT;
        }
        at_ += 4 + pad + length;
        type = body[pad];
        data = body + pad + 1;
        size = length - 5;
        return Got::PACKET;
    }

    std::string problem;

private:
    static uint32_t loadBe(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }

    // Until `need` bytes from at_ are held.
    bool fill(size_t need) {
        if (at_ == end_) at_ = end_ = 0;
        if (at_ + need > buf_.size() || buf_.size() - end_ < 65536) {
            std::memmove(buf_.data(), buf_.data() + at_, end_ - at_);
            end_ -= at_, at_ = 0;
        }
        while (end_ - at_ < need) {
            ssize_t n = recv(sock_, buf_.data() + end_, buf_.size() - end_, 0);
            if (n > 0) {
                end_ += static_cast<size_t>(n);
            } else if (n == 0) {
                problem = "closed";
                return false;
            } else if (errno == EAGAIN) {
                pollfd in = {sock_, POLLIN, 0};
                poll(&in, 1, -1);
            } else if (errno != EINTR) {
                problem = std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    int sock_;
    Cipher& cipher_;
    std::vector<uint8_t> buf_;
    size_t at_ = 0, end_ = 0;
};

// Messages to the server on stdout: a code byte, a u32 length, the bytes.
class Reports {
public:
    void send(char code, const std::string& text) {
        send(code, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    }

    // A received packet handed back: its type, then its data.
    void packet(uint8_t type, const uint8_t* data, size_t size) { send('P', type, data, size, true); }

private:
    void send(char code, uint8_t type, const uint8_t* data, size_t size, bool typed) {
        uint8_t head[6] = {static_cast<uint8_t>(code)};
        storeBe(head + 1, static_cast<uint32_t>(size + typed));
        head[5] = type;
        std::lock_guard lock(mutex_);
        if (!writeAll(1, head, 5 + typed) || !writeAll(1, data, size)) _exit(1);  // the server is gone
    }
    std::mutex mutex_;
};

uint32_t loadBe32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The forwarded channels the server handed over ('F'): for each, a thread
// reads the target's socket and sends CHANNEL_DATA to the client (the
// target's end: 'T' to the server, then CHANNEL_CLOSE), and the client's
// CHANNEL_DATA is written to the target here. Every other channel message
// still goes to the server, which keeps each direction's state (and shuts
// the socket's halves down, which the threads here see); the socket is
// closed once its reading has ended and the client's CHANNEL_CLOSE came.
class Channels {
public:
    Channels(Sender& sender, Reports& reports) : sender_(sender), reports_(reports) {}

    // A channel the server opened or is opening; `theirs` UNKNOWN_CHANNEL
    // until the client's OPEN_CONFIRMATION, when the reading starts.
    void add(uint32_t ours, uint32_t theirs, int fd) {
        std::lock_guard lock(mutex_);
        channels_[ours] = Channel{fd, theirs};
    }
    // Starts the reading of one whose client number is known (after the
    // server's OPEN_CONFIRMATION went into the queue).
    void start(uint32_t ours) {
        std::lock_guard lock(mutex_);
        auto it = channels_.find(ours);
        if (it != channels_.end() && it->second.theirs != UNKNOWN_CHANNEL) startReader(ours, it->second);
    }

    // A client packet: true when it was handled here (CHANNEL_DATA written
    // to its target); the rest also goes to the server.
    bool clientPacket(uint8_t type, const uint8_t* data, size_t size) {
        if (size < 4 || type < MSG_CHANNEL_OPEN_CONFIRMATION || type > MSG_CHANNEL_CLOSE) return false;
        const uint32_t ours = loadBe32(data);
        std::unique_lock lock(mutex_);
        auto it = channels_.find(ours);
        if (it == channels_.end()) return false;
        Channel& c = it->second;
        switch (type) {
        case MSG_CHANNEL_OPEN_CONFIRMATION:
            if (c.theirs == UNKNOWN_CHANNEL && size >= 8) {
                c.theirs = loadBe32(data + 4);
                startReader(ours, c);
            }
            return false;
        case MSG_CHANNEL_OPEN_FAILURE:
            if (c.theirs == UNKNOWN_CHANNEL) {
                close(c.fd);
                channels_.erase(it);
            }
            return false;
        case MSG_CHANNEL_DATA: {
            if (c.toServer || size < 8) return false;
            const size_t length = loadBe32(data + 4);
            if (length > size - 8) return false;  // the server says what is wrong
            const int fd = c.fd;
            lock.unlock();
            // Written from this thread alone, in the client's order.
            if (writeAll(fd, data + 8, length)) {
                bytes += length;
                return true;
            }
            lock.lock();
            // The server's own write fails too and closes the output early.
            if ((it = channels_.find(ours)) != channels_.end()) it->second.toServer = true;
            return false;
        }
        case MSG_CHANNEL_CLOSE:
            c.clientClosed = true;
            closeIfDone(it);
            return false;
        }
        return false;
    }

    std::atomic<unsigned long long> bytes{0};

private:
    struct Channel {
        int fd = -1;
        uint32_t theirs = UNKNOWN_CHANNEL;
        bool reading = false, readerDone = false, clientClosed = false;
        bool toServer = false;  // a write failed: the client's data goes to the server
    };

    // Under mutex_.
    void startReader(uint32_t ours, Channel& c) {
        if (c.reading) return;
        c.reading = true;
        std::thread([this, ours, fd = c.fd, theirs = c.theirs] { read(ours, fd, theirs); }).detach();
    }

    void read(uint32_t ours, int fd, uint32_t theirs) {
        for (;;) {
            Framer* framer = sender_.take();
            if (framer == nullptr) return;  // the connection failed
            ssize_t n = ::read(fd, framer->data() + 4, OUTPUT_MAX - 4);
            if (n < 0 && errno == EINTR) n = ::read(fd, framer->data() + 4, OUTPUT_MAX - 4);
            if (n <= 0) {
                // The server hears of the end before the client can answer it.
                uint8_t number[4];
                storeBe(number, ours);
                reports_.send('T', std::string(reinterpret_cast<char*>(number), 4));
                storeBe(framer->payload(), theirs);
                sender_.send(framer, MSG_CHANNEL_CLOSE, 4);
                break;
            }
            storeBe(framer->payload(), theirs);
            storeBe(framer->payload() + 4, static_cast<uint32_t>(n));
            sender_.send(framer, MSG_CHANNEL_DATA, static_cast<size_t>(n) + 8);
        }
        std::lock_guard lock(mutex_);
        auto it = channels_.find(ours);
        if (it == channels_.end()) return;
        it->second.readerDone = true;
        closeIfDone(it);
    }

    // Under mutex_.
    void closeIfDone(std::map<uint32_t, Channel>::iterator it) {
        if (!it->second.readerDone || !it->second.clientClosed) return;
        close(it->second.fd);
        channels_.erase(it);
    }

    Sender& sender_;
    Reports& reports_;
    std::mutex mutex_;
    std::map<uint32_t, Channel> channels_;
};

// The client-to-server direction: STDIN_DATA to the command's input, the
// first EOF closes it; every other packet, and these two after an EOF, goes
// back to the server, which knows what the session allows.
class Receiver {
public:
    Receiver(int sock, int in, Cipher& cipher, Reports& reports, Channels& channels, const std::string& buffered)
        : reader_(sock, cipher, buffered), in_(in), reports_(reports), channels_(channels) {}

    void run() {
        uint8_t type;
        const uint8_t* data;
        size_t size;
        for (;;) {
            PacketReader::Got got = reader_.next(type, data, size);
            if (got != PacketReader::Got::PACKET) {
                reports_.send(got == PacketReader::Got::END ? 'C' : 'X', reader_.problem);
                return;
            }
            ++packets;
            if (type == CMSG_STDIN_DATA && !eof_) {
                if (!input(data, size)) return;
            } else if (type == CMSG_EOF && !eof_) {
                eof_ = true;
                close(in_);
                reports_.send('E', "");
            } else if (!channels_.clientPacket(type, data, size)) {
                reports_.packet(type, data, size);
            }
        }
    }

    std::atomic<unsigned long long> bytes{0}, packets{0};

private:
    bool input(const uint8_t* data, size_t size) {
        // The texts of the server's own reader, for the same faults.
        char text[96];
        if (size < 4) {
            std::snprintf(text, sizeof text, "input data length runs past the message (4 bytes needed, %zu left)",
                          size);
            reports_.send('X', text);
            return false;
        }
        size_t length = static_cast<size_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
        if (length > size - 4) {
            std::snprintf(text, sizeof text, "input data runs past the message (%zu bytes needed, %zu left)", length,
                          size - 4);
            reports_.send('X', text);
            return false;
        }
        bytes += length;
        if (!lost_ && !writeAll(in_, data + 4, length)) {
            lost_ = true;
            reports_.send('L', std::string("shell input lost: ") + std::strerror(errno) + "; later input dropped");
        }
        return true;
    }

    PacketReader reader_;
    int in_;
    Reports& reports_;
    Channels& channels_;
    bool eof_ = false, lost_ = false;
};

// Reads a cipher line of stdin.
std::unique_ptr<Cipher> readCipher(bool decrypting) {
    std::string line;
    if (!readLine(line)) return nullptr;
    return makeCipher(words(line), PUMP_DES3_WAY, decrypting);
}

// The socket of a channel the server hands over on `fds` (SCM_RIGHTS), or -1.
int receiveDescriptor(int fds) {
    char byte;
    iovec part = {&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (recvmsg(fds, &message, MSG_CMSG_CLOEXEC) <= 0) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

int pipes(int out, int err, int in, int sock, int channelFds) {
    std::unique_ptr<Cipher> encrypting = readCipher(false), decrypting = readCipher(true);
    std::string line;
    std::vector<std::string> count;
    if (encrypting && decrypting && readLine(line)) count = words(line);
    if (count.size() != 2 || count[0] != "buffered") {
        std::fprintf(stderr, "peer_pump: expected two cipher lines and \"buffered N\" on stdin\n");
        return 2;
    }
    std::string buffered(std::strtoul(count[1].c_str(), nullptr, 10), '\0');
    if (!readExact(0, reinterpret_cast<uint8_t*>(buffered.data()), buffered.size())) return 2;

    static Reports reports;
    static Sender sender(sock, *encrypting, true);
    static Channels channels(sender, reports);
    static Receiver receiver(sock, in, *decrypting, reports, channels, buffered);
    static int descriptors = channelFds;
    std::thread([] { receiver.run(); }).detach();

    // The server's packets, in order with the output; at the end of stdin
    // the queue is sent and the pump ends.
    std::thread control([] {
        uint8_t head[5];
        while (readExact(0, head, 5)) {
            size_t size = static_cast<size_t>(head[1]) << 24 | head[2] << 16 | head[3] << 8 | head[4];
            // 'F': a channel (u32 ours, u32 theirs) whose socket comes on
            // the descriptor socket, then the packet that opens it.
            uint8_t numbers[8];
            int fd = -1;
            if (head[0] == 'F') {
                if (size < 9 || !readExact(0, numbers, 8) || (fd = receiveDescriptor(descriptors)) < 0) _exit(2);
                size -= 8;
                channels.add(loadBe32(numbers), loadBe32(numbers + 4), fd);
            } else if (head[0] != 'P') {
                _exit(2);
            }
            uint8_t type;
            if (size < 1 || !readExact(0, &type, 1)) _exit(2);
            Framer* framer = sender.take(Sender::CONTROL);
            if (framer == nullptr || size - 1 > framer->payloadCapacity()) _exit(1);
            if (!readExact(0, framer->payload(), size - 1)) _exit(2);
            sender.send(framer, type, size - 1, Sender::CONTROL);
            // Its data follows the packet that opened it.
            if (fd >= 0) channels.start(loadBe32(numbers));
        }
        bool sent = sender.finish();
        reports.send('S', "sent " + std::to_string(sender.bytes) + " bytes of output in " +
                              std::to_string(sender.packets) + " packets; received " + std::to_string(receiver.bytes) +
                              " bytes of input and " + std::to_string(channels.bytes) + " of channels in " +
                              std::to_string(receiver.packets) + " packets");
        _exit(sent ? 0 : 1);
    });

    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    const uint8_t types[2] = {SMSG_STDOUT_DATA, SMSG_STDERR_DATA};
    unsigned long long moved[2] = {0, 0};
    int open = 2;
    Framer* framer = nullptr;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (framer == nullptr && (framer = sender.take()) == nullptr) {
                reports.send('C', std::string("writing to the connection failed: ") + std::strerror(sender.error));
                open = 0;
                break;
            }
            ssize_t n = read(fds[i].fd, framer->data(), OUTPUT_MAX);
            if (n > 0) {
                moved[i] += static_cast<size_t>(n);
                sender.send(framer, types[i], framer->putString(static_cast<size_t>(n)));
                framer = nullptr;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    reports.send('O', "stdout " + std::to_string(moved[0]) + " bytes, stderr " + std::to_string(moved[1]) + " bytes");
    control.join();  // ends the process
    return 0;
}

// ---------------------------------------------------------------- alone

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void fail(const char* what) {
    std::fprintf(stderr, "peer_pump: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A connected pair of TCP sockets on 127.0.0.1 (the server's end first), as
// a client's connection to the server is.
void tcpPair(int ends[2]) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) < 0 || listen(listener, 1) < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) < 0)
        fail("listen");
    ends[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ends[1] < 0 || connect(ends[1], reinterpret_cast<sockaddr*>(&address), size) < 0) fail("connect");
    ends[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (ends[0] < 0) fail("accept");
    close(listener);
    int one = 1;
    for (int i = 0; i < 2; ++i) setsockopt(ends[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Starts argv with the given fds as its 0, 1, 2, ... (every other fd of ours
// is close-on-exec).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<int>& fds) {
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid > 0) return pid;
    // Above every fd handed over, so that moving one never overwrites another.
    std::vector<int> moved;
    for (int fd : fds) moved.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 64));
    for (size_t i = 0; i < moved.size(); ++i) dup2(moved[i], static_cast<int>(i));
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The pump on pipes alone: `cat FILE` (send) or `cat > /dev/null` (receive)
// under /bin/sh -c on three pipes, as the server runs a command, and this
// process at the connection's other end in the client's place, doing only
// what any client must: decrypt and check each packet and discard it, or
// frame and encrypt the file's bytes as STDIN_DATA, then EOF. Prints the
// seconds from the command's start until the client has the last byte (or
// the command has read it and ended).
int alone(const std::string& direction, const std::string& name, const std::string& file) {
    bool sending = direction == "send";
    bool des3 = name == "3des";
    if ((!sending && direction != "receive") || (!des3 && name != "blowfish")) return 2;
    struct stat info;
    if (stat(file.c_str(), &info) < 0) fail(file.c_str());
    auto bytes = static_cast<unsigned long long>(info.st_size);

    uint8_t key[32];
    if (getrandom(key, sizeof key, 0) != sizeof key) fail("getrandom");
    std::string state = name + " " + toHex(key, des3 ? 24 : 32);
    for (int i = 0; i < (des3 ? 3 : 1); ++i) state += " 0000000000000000";
    int conn[2], control[2][2], io[3][2];
    tcpPair(conn);
    for (auto& p : control)
        if (pipe2(p, O_CLOEXEC) < 0) fail("pipe");
    for (auto& p : io)
        if (pipe2(p, O_CLOEXEC) < 0) fail("pipe");
    double start = now();
    pid_t command = spawn({"/bin/sh", "-c", sending ? "cat " + quoted(file) : "cat > /dev/null"},
                          {io[0][0], io[1][1], io[2][1]});
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0) fail("/proc/self/exe");
    self[length] = 0;
    // The pump's fds: its stdin and stdout, then the command's stdout, stderr
    // and stdin and the connection as 3 to 6.
    pid_t pump = spawn({self, "--pipes", "3", "4", "5", "6"},
                       {control[0][0], control[1][1], 2, io[1][0], io[2][0], io[0][1], conn[0]});
    for (int fd : {io[0][0], io[1][1], io[2][1], io[1][0], io[2][0], io[0][1], conn[0], control[0][0], control[1][1]})
        close(fd);
    // Each direction starts its chain from zero: the client decrypts with the
    // state the pump encrypts with, and the other way round. (Made after the
    // forks: triple DES starts threads.)
    std::unique_ptr<Cipher> ours = makeCipher(words(state), PUMP_DES3_WAY, sending);
    std::string header = state + "\n" + state + "\nbuffered 0\n";
    if (!writeAll(control[0][1], reinterpret_cast<const uint8_t*>(header.data()), header.size())) fail("peer_pump");
    // Its reports are a few lines; a thread reads them so that it never waits.
    std::thread reports([fd = control[1][0]] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {}
    });

    unsigned long long moved = 0;
    double seconds = 0;
    if (sending) {
        PacketReader reader(conn[1], *ours, "");
        uint8_t type;
        const uint8_t* data;
        size_t size;
        while (moved < bytes) {
            if (reader.next(type, data, size) != PacketReader::Got::PACKET) {
                std::fprintf(stderr, "peer_pump: the connection ended: %s\n", reader.problem.c_str());
                return 1;
            }
            if (type == SMSG_STDOUT_DATA && size >= 4) moved += size - 4;
        }
        seconds = now() - start;
    } else {
        int source = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) fail(file.c_str());
        Sender sender(conn[1], *ours);
        for (;;) {
            Framer* framer = sender.take();
            if (framer == nullptr) break;
            ssize_t n = read(source, framer->data(), OUTPUT_MAX);
            if (n <= 0) {
                sender.send(framer, CMSG_EOF, 0);
                break;
            }
            moved += static_cast<size_t>(n);
            sender.send(framer, CMSG_STDIN_DATA, framer->putString(static_cast<size_t>(n)));
        }
        close(source);
        if (!sender.finish()) fail("sending");
        int status;
        waitpid(command, &status, 0);
        seconds = now() - start;
        command = -1;
    }
    close(control[0][1]);
    reports.join();
    int status;
    waitpid(pump, &status, 0);
    if (command > 0) waitpid(command, nullptr, 0);
    close(conn[1]);
    std::printf("%s %s: %llu bytes in %.3f s (%.1f MB/s)\nseconds %.4f\n", name.c_str(), direction.c_str(), moved,
                seconds, moved / seconds / 1e6, seconds);
    return 0;
}

// Hands `fd` over on the Unix socket `to` (SCM_RIGHTS).
void sendDescriptor(int to, int fd) {
    char byte = 'F';
    iovec part = {&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (sendmsg(to, &message, 0) != 1) fail("sendmsg");
}

// A forwarded channel through the pump on pipes alone: the pump is handed
// one end of a loopback connection as a channel, as the server hands over a
// forward's target; at the other end a thread writes FILE and closes
// (channel-send) or reads and discards it (channel-receive). This process is
// the client and does only what it must: decrypt and check each packet and
// discard it, or frame and encrypt the file's bytes as CHANNEL_DATA. Prints
// the seconds from the channel's handing over until the last byte is at the
// other end.
int channelAlone(bool sending, const std::string& name, const std::string& file) {
    const bool des3 = name == "3des";
    if (!des3 && name != "blowfish") return 2;
    struct stat info;
    if (stat(file.c_str(), &info) < 0) fail(file.c_str());
    const auto bytes = static_cast<unsigned long long>(info.st_size);
    uint8_t key[32];
    if (getrandom(key, sizeof key, 0) != sizeof key) fail("getrandom");
    std::string state = name + " " + toHex(key, des3 ? 24 : 32);
    for (int i = 0; i < (des3 ? 3 : 1); ++i) state += " 0000000000000000";
    int conn[2], target[2], control[2][2], io[3][2], descriptors[2];
    tcpPair(conn);
    tcpPair(target);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) < 0) fail("socketpair");
    for (auto& p : control)
        if (pipe2(p, O_CLOEXEC) < 0) fail("pipe");
    for (auto& p : io)
        if (pipe2(p, O_CLOEXEC) < 0) fail("pipe");
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0) fail("/proc/self/exe");
    self[length] = 0;
    // No command: its pipes stay open here until the end.
    pid_t pump = spawn({self, "--pipes", "3", "4", "5", "6", "7"},
                       {control[0][0], control[1][1], 2, io[1][0], io[2][0], io[0][1], conn[0], descriptors[1]});
    for (int fd : {io[1][0], io[2][0], io[0][1], conn[0], control[0][0], control[1][1], descriptors[1]}) close(fd);
    std::unique_ptr<Cipher> ours = makeCipher(words(state), PUMP_DES3_WAY, sending);
    std::string header = state + "\n" + state + "\nbuffered 0\n";
    if (!writeAll(control[0][1], reinterpret_cast<const uint8_t*>(header.data()), header.size())) fail("peer_pump");
    std::thread reports([fd = control[1][0]] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {}
    });

    // Server channel 0, client channel 5; the pump sends the confirmation.
    const double start = now();
    sendDescriptor(descriptors[0], target[0]);
    close(target[0]);
    uint8_t open[5 + 8 + 1 + 8];
    open[0] = 'F';
    storeBe(open + 1, 17);
    storeBe(open + 5, 0);
    storeBe(open + 9, 5);
    open[13] = MSG_CHANNEL_OPEN_CONFIRMATION;
    storeBe(open + 14, 5);
    storeBe(open + 18, 0);
    if (!writeAll(control[0][1], open, sizeof open)) fail("peer_pump");

    unsigned long long moved = 0;
    double seconds = 0;
    if (sending) {
        std::thread writer([&] {
            int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (source < 0) fail(file.c_str());
            std::vector<uint8_t> block(1 << 16);
            ssize_t n;
            while ((n = read(source, block.data(), block.size())) > 0)
                if (!writeAll(target[1], block.data(), static_cast<size_t>(n))) fail("target");
            close(source);
            shutdown(target[1], SHUT_WR);
        });
        PacketReader reader(conn[1], *ours, "");
        uint8_t type;
        const uint8_t* data;
        size_t size;
        while (moved < bytes) {
            if (reader.next(type, data, size) != PacketReader::Got::PACKET) {
                std::fprintf(stderr, "peer_pump: the connection ended: %s\n", reader.problem.c_str());
                return 1;
            }
            if (type == MSG_CHANNEL_DATA && size >= 8) moved += size - 8;
        }
        seconds = now() - start;
        writer.join();
    } else {
        // As a client must, nothing is sent before the channel's confirmation.
        std::unique_ptr<Cipher> incoming = makeCipher(words(state), PUMP_DES3_WAY, true);
        PacketReader reader(conn[1], *incoming, "");
        uint8_t type = 0;
        const uint8_t* data;
        size_t size;
        while (type != MSG_CHANNEL_OPEN_CONFIRMATION)
            if (reader.next(type, data, size) != PacketReader::Got::PACKET) fail("the channel's confirmation");
        std::thread counter([&] {
            std::vector<uint8_t> block(1 << 16);
            ssize_t n;
            while (moved < bytes && (n = read(target[1], block.data(), block.size())) > 0)
                moved += static_cast<size_t>(n);
            seconds = now() - start;
        });
        int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) fail(file.c_str());
        Sender sender(conn[1], *ours);
        for (;;) {
            Framer* framer = sender.take();
            if (framer == nullptr) break;
            ssize_t n = read(source, framer->data() + 4, OUTPUT_MAX - 4);
            if (n <= 0) {
                storeBe(framer->payload(), 0);
                sender.send(framer, MSG_CHANNEL_CLOSE, 4);
                break;
            }
            storeBe(framer->payload(), 0);
            storeBe(framer->payload() + 4, static_cast<uint32_t>(n));
            sender.send(framer, MSG_CHANNEL_DATA, static_cast<size_t>(n) + 8);
        }
        close(source);
        if (!sender.finish()) fail("sending");
        counter.join();
    }
    close(control[0][1]);
    reports.join();
    waitpid(pump, nullptr, 0);
    for (int fd : {conn[1], target[1], descriptors[0], io[1][1], io[2][1], io[0][0]}) close(fd);
    std::printf("%s %s: %llu bytes in %.3f s (%.1f MB/s)\nseconds %.4f\n", name.c_str(),
                sending ? "channel-send" : "channel-receive", moved, seconds, moved / seconds / 1e6, seconds);
    return 0;
}

double timeWay(const char* name, size_t total, TripleDes::Way way) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 37 + 1);
    std::vector<std::string> w = {name, toHex(key, std::strcmp(name, "3des") == 0 ? 24 : 32)};
    for (int i = 0; i < (w[0] == "3des" ? 3 : 1); ++i) w.push_back("0000000000000000");
    auto cipher = makeCipher(w, way);
    std::vector<uint8_t> buffer(OUTPUT_MAX + 16);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131 + 7);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (size_t done = 0; done < total; done += buffer.size()) cipher->apply(buffer.data(), buffer.size());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s %s: %.3f s (state %s)\n", name,
                w[0] == "blowfish"                   ? "CBC"
                : way == TripleDes::Way::SERIAL      ? "passes one after another"
                : way == TripleDes::Way::INTERLEAVED ? "interleaved"
                                                     : "three threads",
                best, cipher->state().substr(0, 16).c_str());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (!permutationsAgree() || !blowfishAgrees()) {
        std::fprintf(stderr, "peer_pump: our DES permutations or Blowfish rounds disagree with libcrypto's\n");
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "--time") == 0) {
        size_t total = static_cast<size_t>(std::atof(argv[3]) * 1e6);
        if (std::strcmp(argv[2], "blowfish") == 0) {
            timeWay("blowfish", total, TripleDes::Way::SERIAL);
        } else {
            for (auto way : {TripleDes::Way::SERIAL, TripleDes::Way::INTERLEAVED, TripleDes::Way::THREADS})
                timeWay("3des", total, way);
        }
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    if (argc == 5 && std::strcmp(argv[1], "--alone") == 0) {
        if (std::strcmp(argv[2], "channel-send") == 0 || std::strcmp(argv[2], "channel-receive") == 0)
            return channelAlone(std::strcmp(argv[2], "channel-send") == 0, argv[3], argv[4]);
        return alone(argv[2], argv[3], argv[4]);
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--pipes") == 0)
        return pipes(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     argc == 7 ? std::atoi(argv[6]) : -1);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s PTY_FD SOCKET_FD (cipher state on stdin)\n"
                     "       %s --pipes STDOUT_FD STDERR_FD STDIN_FD SOCKET_FD (see the source)\n"
                     "       %s --alone send|receive|channel-send|channel-receive blowfish|3des FILE\n"
                     "       %s --time blowfish|3des MEGABYTES\n",
                     argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    return pump(std::atoi(argv[1]), std::atoi(argv[2]));
}

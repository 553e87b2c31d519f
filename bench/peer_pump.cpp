// The peer server's output path in native code, for the flood benchmark: a
// server written in Python would otherwise set the pace of a flood, not the
// client under test. It takes over the server-to-client direction of one
// session while the shell runs: reads the shell's pty master, frames
// SMSG_STDOUT_DATA packets (length, 1 to 8 random padding bytes to a multiple
// of 8, type, string, CRC-32 of padding, type and string), encrypts them by
// continuing the chaining state the server's own stream had, and writes them
// to the connection. At the end it hands the chaining state back.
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
//   peer_pump --time blowfish|3des MEGABYTES
//   times each way of encrypting (triple DES: the three passes one after
//   another, interleaved block by block, and in three pipeline threads, the
//   way the pump uses) on packet-sized pieces and prints the seconds of each.
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t OUTPUT_MAX = 16384;
constexpr uint8_t SMSG_STDOUT_DATA = 17;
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
    // Encrypts whole 8-byte blocks in place, chaining across calls.
    virtual void encrypt(uint8_t* data, size_t size) = 0;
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
    Blowfish(const uint8_t* key, const Chain& iv) : iv_(iv) { BF_set_key(&key_, 32, key); }

    void encrypt(uint8_t* p, size_t size) override {
        uint32_t l = iv_.w[0], r = iv_.w[1];
        for (; size >= 8; p += 8, size -= 8) {
            l ^= loadLe(p), r ^= loadLe(p + 4);
            block(l, r);
            storeLe(p, l), storeLe(p + 4, r);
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

    const BF_KEY& key() const { return key_; }

private:
    BF_KEY key_;
    Chain iv_;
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
// encrypt with the first key, decrypt with the second, encrypt with the third.
// Blocks and chaining values are held permuted (see above) between the
// first pass's input and the third pass's output.
class TripleDes : public Cipher {
public:
    enum class Way { SERIAL, INTERLEAVED, THREADS };

    TripleDes(const uint8_t* key, const Chain ivs[3], Way way) : way_(way) {
        for (int i = 0; i < 3; ++i) {
            DES_cblock k;
            std::memcpy(k, key + 8 * i, 8);
            DES_set_key_unchecked(&k, &layer_[i].ks);
            layer_[i].iv = ivs[i];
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

    void encrypt(uint8_t* p, size_t size) override {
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
    // One block of one pass: the first and third encrypt, the second decrypts.
    void step(int layer, uint8_t* b) {
        DES_LONG d[2] = {loadLe(b), loadLe(b + 4)};
        Layer& at = layer_[layer];
        if (layer == 0) initialPermutation(d);
        if (layer == 1) {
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

// One packet buffer: the shell's bytes are read to a fixed place, and length
// field, padding, type and string length go just before them.
class Framer {
public:
    static constexpr size_t HEAD = 4 + 8 + 1 + 4;  // length, most padding, type, string length
    uint8_t* data() { return buf_ + HEAD; }

    // Frames, encrypts and sends the `size` bytes at data().
    bool send(int fd, size_t size, Cipher& cipher) {
        size_t length = size + 4 + 1 + 4;  // string length, type, CRC
        size_t pad = 8 - length % 8;
        uint8_t* body = buf_ + HEAD - 4 - 1 - pad;
        padding_.fill(body, pad);
        body[pad] = SMSG_STDOUT_DATA;
        storeBe(body + pad + 1, static_cast<uint32_t>(size));
        storeBe(data() + size, ssh1Crc(body, pad + 1 + 4 + size));
        storeBe(body - 4, static_cast<uint32_t>(length));
        cipher.encrypt(body, pad + length);
        return writeAll(fd, body - 4, 4 + pad + length);
    }

private:
    uint8_t buf_[HEAD + OUTPUT_MAX + 4];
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

std::unique_ptr<Cipher> makeCipher(const std::vector<std::string>& w, TripleDes::Way way) {
    uint8_t key[32];
    Chain ivs[3];
    uint8_t iv[8];
    if (w.size() == 3 && w[0] == "blowfish" && fromHex(w[1], key, 32) && fromHex(w[2], iv, 8)) {
        ivs[0].set(iv);
        return std::make_unique<Blowfish>(key, ivs[0]);
    }
    if (w.size() == 5 && w[0] == "3des" && fromHex(w[1], key, 24)) {
        for (int i = 0; i < 3; ++i) {
            if (!fromHex(w[2 + i], iv, 8)) return nullptr;
            ivs[i].set(iv);
        }
        return std::make_unique<TripleDes>(key, ivs, way);
    }
    return nullptr;
}

// Reads the first line of stdin byte by byte, so that nothing after it is
// taken from the pipe.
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

// Frames, encrypts and sends on a thread of its own, so that the pty is read
// while the packet before is encrypted: a pty holds only a few kilobytes, and
// the shell waits whenever it is full.
class Sender {
public:
    static constexpr int IN_FLIGHT = 4;

    Sender(int fd, Cipher& cipher) : fd_(fd), cipher_(cipher) {
        for (auto& framer : framers_) free_.push_back(&framer);
        thread_ = std::thread([this] { run(); });
    }

    // A packet buffer to read into; waits while all are queued. nullptr once
    // a write has failed.
    Framer* take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || failed_; });
        if (failed_) return nullptr;
        Framer* framer = free_.front();
        free_.pop_front();
        return framer;
    }

    void send(Framer* framer, size_t size) {
        std::lock_guard lock(mutex_);
        queued_.emplace_back(framer, size);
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

    unsigned long long bytes = 0, packets = 0;
    int error = 0;

private:
    void run() {
        for (;;) {
            std::pair<Framer*, size_t> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queued_.empty() || finishing_; });
                if (queued_.empty()) return;
                job = queued_.front();
                queued_.pop_front();
            }
            bool sent = job.first->send(fd_, job.second, cipher_);
            std::lock_guard lock(mutex_);
            if (!sent) {
                error = errno;
                failed_ = true;
                changed_.notify_all();
                return;
            }
            bytes += job.second, ++packets;
            free_.push_back(job.first);
            changed_.notify_all();
        }
    }

    int fd_;
    Cipher& cipher_;
    Framer framers_[IN_FLIGHT];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Framer*> free_;
    std::deque<std::pair<Framer*, size_t>> queued_;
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
                sender->send(framer, size);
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
        for (size_t done = 0; done < total; done += buffer.size()) cipher->encrypt(buffer.data(), buffer.size());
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PTY_FD SOCKET_FD (cipher state on stdin) | --time blowfish|3des MEGABYTES\n",
                     argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return pump(std::atoi(argv[1]), std::atoi(argv[2]));
}

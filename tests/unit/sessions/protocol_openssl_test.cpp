// A session console against a scripted SSH-1 server on 127.0.0.1: the
// worker connects and identifies for real, the test plays the server one
// packet at a time (its RSA keys, session key decryption and session id from
// OpenSSL, independent of the client's arithmetic) and checks what the
// client sends back and shows, state by state.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "console/exit.h"
#include "console/log_console.h"
#include "console/settings.h"
#include "crypto/fingerprint.h"
#include "sessions/compression.h"
#include "sessions/packet.h"
#include "sessions/session_console.h"
#include "sessions/session_keys.h"
#include "support/fake_platform.h"
#include "unit/sessions/packet_collect.h"

namespace {

using Bytes = std::string;

// The fake platform with a queue that the connect worker may post to.
class LockedFake final : public platform::FakePlatform {
public:
    bool asyncSelect(platform::Socket socket, unsigned message, uint32_t events) override {
        ++selects[socket];
        return FakePlatform::asyncSelect(socket, message, events);
    }
    void post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back({message, wParam, lParam});
    }
    bool take(Message& m) {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) return false;
        m = queue.front();
        queue.pop_front();
        return true;
    }
    // The clock moves `tickStep` ms each time it is read (0: it stands).
    uint32_t tickCount() override {
        const uint32_t now = ticks;
        ticks += tickStep;
        return now;
    }
    std::mutex mutex;
    std::map<platform::Socket, int> selects;  // asyncSelect calls of each socket
    uint32_t tickStep = 0;
};

// Plays the program's window procedure: pump() feeds it the queued messages, and it passes connect
// events to the session code and redraw requests to the renderer. Other messages are dropped with
// a result of 0.
class Handler final : public platform::MessageHandler {
public:
    intptr_t windowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        if (message == sessions::MSG_CONNECT_EVENT) return sessions::connectMessage(wParam, lParam);
        if (message == console::MSG_REDRAW) console::renderConsole(static_cast<int>(wParam));
        return 0;
    }
    void inputRecord(const platform::InputRecord&) override {}
};

// ---- Wire helpers of the server side.

void put32(Bytes& b, uint32_t v) {
    // Big-endian, from the top byte down: 1000 becomes 00 00 03 e8. The shift must be signed,
    // since the loop ends when it reaches -8.
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(v >> s);
}
// An SSH string is a 32-bit length and then the bytes, with no terminator: "bob" goes out as 00 00
// 00 03 62 6f 62.
void putString(Bytes& b, const Bytes& s) {
    put32(b, static_cast<uint32_t>(s.size()));
    b += s;
}
// Reads back what put32() writes. The caller must make sure that four bytes exist at `at`. Going
// through uint8_t keeps bytes of 0x80 and above from being sign-extended into the higher ones.
uint32_t get32(const Bytes& b, size_t at) {
    auto p = reinterpret_cast<const uint8_t*>(b.data() + at);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One RSA key in two forms: the OpenSSL handle used to decrypt, and the public numbers as
// big-endian bytes for the wire, the session id and the fingerprints. Copying the struct copies
// the pointer, so the copies share one EVP_PKEY.
struct RsaPair {
    EVP_PKEY* key = nullptr;
    Bytes modulus, exponent;
    int bits = 0;
};

// With `bn` null on entry, OpenSSL allocates the number and the caller has to free it.
// BN_num_bytes gives the shortest length, so the result has no leading zero byte: an exponent of
// 65537 comes back as 01 00 01.
Bytes bnBytes(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// Generates a fresh key pair and caches its public numbers. A size of 768 bits gives a 96-byte
// modulus, 1024 bits gives 128 bytes; the size checks in sessionKey() count on these lengths.
RsaPair makeKey(int bits) {
    RsaPair p;
    p.key = EVP_RSA_gen(static_cast<unsigned>(bits));
    p.modulus = bnBytes(p.key, "n");
    p.exponent = bnBytes(p.key, "e");
    p.bits = bits;
    return p;
}

// Length in bits of a big-endian number: the significant bits of the first byte plus eight for
// each byte after it. For 01 00 01 the first byte has 1 bit, so the result is 2 * 8 + 1 = 17. An
// empty number has 0 bits.
uint16_t bitCount(const Bytes& number) {
    if (number.empty()) return 0;
    int top = static_cast<uint8_t>(number[0]), bits = 0;
    while (top) {
        ++bits;
        top >>= 1;
    }
    return static_cast<uint16_t>((number.size() - 1) * 8 + bits);
}

// The SSH-1 form of a big number: a 16-bit count of bits, not bytes, and then the number itself.
// 65537 becomes 00 11 01 00 01. The reader has to round the bit count up to find how many bytes
// follow.
void putMpint(Bytes& b, const Bytes& number) {
    uint16_t bits = bitCount(number);
    b += static_cast<char>(bits >> 8);
    b += static_cast<char>(bits);
    b += number;
}

// On the wire the exponent comes before the modulus. The session id and the fingerprints take the
// modulus first, so the two orders must not be mixed up.
void putKey(Bytes& b, const RsaPair& k) {
    put32(b, static_cast<uint32_t>(k.bits));
    putMpint(b, k.exponent);
    putMpint(b, k.modulus);
}

// Two calls to OpenSSL: the first, without an output buffer, reports the largest possible size;
// the second decrypts, strips the PKCS#1 padding and sets the real length. A failed decryption
// returns an empty string, which the 32-byte check in sessionKey() then reports.
Bytes rsaDecrypt(const RsaPair& k, const Bytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    size_t length = 0;
    auto src = reinterpret_cast<const unsigned char*>(in.data());
    EVP_PKEY_decrypt(ctx, nullptr, &length, src, in.size());
    Bytes out(length, '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, src, in.size()) <= 0) length = 0;
    out.resize(length);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// A copy of a key file that only its owner may read (git checks the
// fixtures out readable by all, which a private key must not be).
std::string privateCopy(const std::string& source) {
    static int copies = 0;
    const std::string path = ::testing::TempDir() + "dovrel-key-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++copies);
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    ::chmod(path.c_str(), 0600);
    return path;
}

Bytes md5(const Bytes& data) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    return Bytes(reinterpret_cast<char*>(digest), 16);
}

// A constant in place of a random source. framed() hands it to the packet layer, so the same data
// with the same cipher state gives the same bytes on each run.
uint8_t serverRandom() { return 0x33; }

using Packet = sessionstest::Received;
using sessionstest::Collect;

constexpr uint8_t PUBLIC_KEY = 2, SESSION_KEY = 3, USER = 4, AUTH_PASSWORD = 9, REQUEST_PTY = 10, WINDOW_SIZE = 11,
                  EXEC_SHELL = 12, SUCCESS = 14, FAILURE = 15, STDIN_DATA = 16, STDOUT_DATA = 17, STDERR_DATA = 18,
                  EXITSTATUS = 20, EXIT_CONFIRMATION = 33, DISCONNECT = 1, AUTH_RSA = 6, AUTH_RSA_CHALLENGE = 7;

// Generated on first use and then kept for the whole test process, because making an RSA key is
// slow. The host key is kept in the same way, and tests that connect twice rely on it: a key
// cached by the first connection must match on the second.
const RsaPair& serverKey768() {
    static RsaPair k = makeKey(768);
    return k;
}
const RsaPair& hostKey1024() {
    static RsaPair k = makeKey(1024);
    return k;
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake platform goes in first, because the consoles and the session code installed
        // below draw, log and set timers through it.
        platform::install(&fake);
        fake.setHandler(&handler);
        // A fixed clock, so that the login time in the session list can be compared with a literal
        // 09:05:07.
        fake.time.hour = 9;
        fake.time.minute = 5;
        fake.time.second = 7;
        app::resetProcessState();
        console::table.install(console::LOG_CONSOLE, std::make_unique<console::LogConsole>())->resize(24, 80, 100);
        // Slot 1 is the number the tests meet again as "con1:" in the log, "[1]" in the title and
        // the +1 on the timer ids. The table owns the console; `session` is a plain pointer into
        // it.
        session = console::table.install(1, std::make_unique<sessions::SessionConsole>(1));
        session->resize(24, 80, 100);
        sessions::installSessionControl();
        // Handles whatever the setup itself posted, so that a test starts with an empty queue.
        pump();

        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address has port 0, which lets the kernel choose a free port; getsockname()
        // below reads the choice back. Test runs side by side therefore do not fight over a port
        // number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        socklen_t size = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }

    void TearDown() override {
        // Tests that close the connection themselves set `peer` back to -1. Without that mark this
        // would close the same number twice, and by then it could belong to another descriptor.
        if (peer >= 0) ::close(peer);
        ::close(listener);
        app::resetProcessState();
        // The table owned the console, so the pointer is dropped along with the process state.
        session = nullptr;
        platform::install(nullptr);
    }

    // Delivers the messages the worker posted, for up to `ms`, until `done`.
    template <class Done>
    bool pumpUntil(Done done, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Messages are handled before the condition is looked at, and both come before the
            // clock. Even a wait of 0 ms delivers what is queued and checks once. The handlers run
            // here on the test's thread, not on the worker's.
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void pump() {
        // Drains until the queue is empty, so messages that a handler posts while it runs are
        // delivered in the same call.
        platform::FakePlatform::Message m;
        while (fake.take(m)) handler.windowProc(m.message, m.wParam, m.lParam);
    }

    // Connects the console to the scripted server and runs the identification.
    void connect(const std::string& who) {
        accepted(who);
        identified();
    }

    // Runs the identification of a connection accepted().
    void identified() {
        ASSERT_TRUE(pumpUntil([&] { return session->statusMark == 'I'; }));
        EXPECT_EQ(fake.timers[sessions::TIMER_IDENT_BASE + 1], sessions::IDENT_TIMEOUT_MS);
        writeAll("SSH-1.5-Scripted\n");
        std::string line;
        char c = 0;
        while (::recv(peer, &c, 1, 0) == 1 && c != '\n') line += c;
        EXPECT_EQ(line, "SSH-1.5-Orchane");
        ASSERT_TRUE(pumpUntil([&] { return session->connection().socket() != platform::INVALID_SOCKET_HANDLE; }));
        EXPECT_EQ(session->connecting, 0);
        // The same limit now runs for the public key message.
        EXPECT_EQ(fake.timers[sessions::TIMER_IDENT_BASE + 1], sessions::IDENT_TIMEOUT_MS);
        out.reset();
        in.reset();
        cipher.reset();
        collect.got.clear();
    }

    // Starts a connect and takes the connection on the server side.
    void accepted(const std::string& who = "") {
        std::string addr = who + "127.0.0.1:" + std::to_string(port);
        session->connectTo(addr.c_str());
        // A bounded wait before accept(), so a client that does not connect fails the test after
        // three seconds instead of hanging it.
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }

    // True when the client closed its end (nothing more arrives).
    bool clientClosed() {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return false;
        char b[256];
        // Pending packets are read away first, as the end of the stream comes after them. The
        // final recv() must give exactly 0, an orderly close; a reset gives -1 and makes the
        // result false.
        while (::recv(peer, b, sizeof b, MSG_DONTWAIT) > 0) {}
        return ::recv(peer, b, 1, 0) == 0;
    }

    void writeAll(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            // send() may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error that the assertion reports; without it SIGPIPE
            // would kill the whole test program.
            ssize_t n = ::send(peer, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    // Lets the client read everything the server sent so far.
    void deliver() {
        for (;;) {
            sessions::Connection& c = client();
            if (!c.active()) return;
            pollfd p{static_cast<int>(c.socket()), POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) return;
            uint32_t event = platform::FD_READ;
            char probe;
            if (::recv(p.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) event = platform::FD_CLOSE;
            c.socketEvent(c.socket(), event);
            console::renderConsole(1);
        }
    }

    // The connection the scripted server talks to: the session console's,
    // unless a test gives it another owner.
    virtual sessions::Connection& client() { return session->connection(); }
    // Answers the host key question the client asked.
    virtual void answerHostKey(const char* answer) { typeKeys(answer); }

    // Takes bytes as they are, so tests can send broken framing that framed() would not produce.
    void sendRawAndDeliver(const Bytes& wire) {
        writeAll(wire);
        deliver();
    }

    // A packet as the server's packet layer puts it on the wire.
    Bytes framed(uint8_t type, const Bytes& data) {
        // Uses the server's own layer `out`, encrypted once sessionKey() has set a cipher. SSH-1
        // ciphers chain from one packet to the next, so frames must be sent in the order they were
        // built, without leaving one out. The bytes are copied before the layer is used again.
        sessions::WireWriter w = out.beginPacket(type, static_cast<uint32_t>(data.size()));
        w.bytes(data.data(), data.size());
        sessions::ByteSpan s = out.finishPacket(w, serverRandom);
        return Bytes(reinterpret_cast<const char*>(s.data), s.size);
    }

    // Hides the socket function of the same name inside the fixture, which is why writeAll() has
    // to spell it ::send.
    void send(uint8_t type, const Bytes& data) { sendRawAndDeliver(framed(type, data)); }

    // The next packet the client sent (type 0 when none came).
    Packet receive(int ms = 2000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // One read may bring several packets or part of one. Complete packets queue up in
        // `collect` and are handed out one per call, so a packet left over here is returned by the
        // next receive().
        while (collect.got.empty()) {
            pollfd p{peer, POLLIN, 0};
            // The time left is worked out again on each turn, so a trickle of bytes cannot extend
            // the deadline. The test for `wait <= 0` must come before poll(), to which a negative
            // timeout means waiting forever.
            int wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (wait <= 0 || ::poll(&p, 1, wait) != 1) return {};
            char buffer[4096];
            ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            // Counts raw bytes whether or not they form a packet that `collect` reports. The
            // keepalive tests depend on it, since receive() returns type 0 for those.
            rawReceived += static_cast<size_t>(n);
            EXPECT_EQ(in.packetInput(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n), collect),
                      sessions::PacketError::NONE);
        }
        Packet p = collect.got.front();
        collect.got.erase(collect.got.begin());
        return p;
    }

    // Eight bytes the server sends in the public key message. The client must send them back with
    // the session key, and they also enter the session id.
    Bytes cookie() const { return "cookie!!"; }

    // Cookie, server key, host key, protocol flags, cipher mask, authentication mask. The default
    // 0x4c sets bits 2, 3 and 6: DES, 3DES and Blowfish. The last field, 1 << 3, offers password
    // authentication alone.
    Bytes publicKeyMessage(const RsaPair& server, const RsaPair& host, uint32_t mask = 0x4c) {
        Bytes b = cookie();
        putKey(b, server);
        putKey(b, host);
        put32(b, 0);
        put32(b, mask);
        put32(b, 1u << 3);
        return b;
    }

    // Answers the host key question if one comes, then takes the session
    // key, checks it and turns the cipher on for the server side.
    Packet sessionKey(const RsaPair& server, const RsaPair& host, const char* answer = "y\r") {
        if (client().state() != sessions::ProtoState::SESSION_KEY_REPLY) answerHostKey(answer);
        Packet p = receive();
        EXPECT_EQ(p.type, SESSION_KEY);
        if (p.type != SESSION_KEY) return p;
        const RsaPair& outer = host.modulus.size() > server.modulus.size() ? host : server;
        const RsaPair& inner = &outer == &host ? server : host;
        EXPECT_EQ(p.data.size(), outer.modulus.size() + 15);
        EXPECT_EQ(p.data.substr(1, 8), cookie());
        EXPECT_EQ((uint8_t(p.data[9]) << 8 | uint8_t(p.data[10])), static_cast<int>(outer.modulus.size() * 8));
        EXPECT_EQ(get32(p.data, p.data.size() - 4), 0u);
        Bytes block = p.data.substr(11, outer.modulus.size());
        Bytes key = rsaDecrypt(inner, rsaDecrypt(outer, block));
        EXPECT_EQ(key.size(), 32u);
        Bytes id = md5(host.modulus + server.modulus + cookie());
        for (size_t i = 0; i < 16 && i < key.size(); ++i) key[i] ^= id[i];
        key.resize(32);
        cipher = std::make_unique<sessions::SessionCipher>(uint8_t(p.data[0]), reinterpret_cast<uint8_t*>(key.data()));
        out.cipher = cipher.get();
        in.cipher = cipher.get();
        return p;
    }

    void typeKeys(const std::string& keys) {
        session->userInput(keys.data(), static_cast<int>(keys.size()));
        console::renderConsole(1);
    }

    std::string screen() {
        console::renderConsole(1);
        return fake.screenText(session->screenBuffer);
    }
    // The screen as one text: wrapped lines joined, blanks at line ends gone.
    std::string flatScreen() {
        std::string flat;
        for (char c : screen())
            if (c != '\n') flat += c;
        return flat;
    }
    std::string log() {
        console::renderConsole(console::LOG_CONSOLE);
        // Long lines wrap; the log is searched as one text.
        std::string text = fake.screenText(console::table.consoles[10]->screenBuffer), flat;
        for (char c : text)
            if (c != '\n') flat += c;
        return flat;
    }
    bool atPrompt() { return !session->busy() && session->connection().state() == sessions::ProtoState::START; }
    // The cache entry of the scripted server (not on port 22).
    std::string valueName() const { return "[127.0.0.1]:" + std::to_string(port); }
    std::string cacheEntry() const { return "SshHostKeys\\" + valueName(); }

    // Runs a whole login up to the interactive state.
    // Connects as test up to the user name, which the server answers with
    // `reply`: SUCCESS logs in, FAILURE asks for the password.
    void answerUser(uint8_t reply) {
        // The SUCCESS after sessionKey() is the server's encrypted confirmation of the key; the
        // reply sent last answers the user name. In SSH-1, FAILURE at that point means that the
        // user must still authenticate.
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        sessionKey(serverKey768(), hostKey1024());
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, USER);
        send(reply, "");
    }

    void loginToShell() {
        answerUser(SUCCESS);
        EXPECT_EQ(receive().type, REQUEST_PTY);
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, EXEC_SHELL);
        ASSERT_EQ(session->connection().state(), sessions::ProtoState::INTERACTIVE);
    }

    // The steps of a set-up where the client waits: for the server (its
    // public key, the replies to the session key, the user name, the
    // password and the pty request) or for the user (the host key question,
    // the login name, the password); then the shell.
    enum class Step { PUBLIC_KEY, QUESTION, KEY_REPLY, LOGIN, USER_REPLY, PASSWORD, PASSWORD_REPLY, PTY_REPLY, SHELL };
    // A fresh connection brought up to `step`, where the client now waits.
    void reach(Step step) {
        fake.registry.erase(cacheEntry());  // the host key question every time
        connect(step == Step::LOGIN ? "" : "test@");
        if (step == Step::PUBLIC_KEY) return;
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        if (step == Step::QUESTION) return;
        sessionKey(serverKey768(), hostKey1024());
        if (step == Step::KEY_REPLY) return;
        send(SUCCESS, "");
        if (step == Step::LOGIN) return;
        EXPECT_EQ(receive().type, USER);
        if (step == Step::USER_REPLY) return;
        send(FAILURE, "");
        if (step == Step::PASSWORD) return;
        typeKeys("secret\r");
        EXPECT_EQ(receive().type, AUTH_PASSWORD);
        if (step == Step::PASSWORD_REPLY) return;
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, REQUEST_PTY);
        if (step == Step::PTY_REPLY) return;
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, EXEC_SHELL);
    }

    LockedFake fake;
    Handler handler;
    // Not owned; valid between SetUp() and the reset in TearDown().
    sessions::SessionConsole* session = nullptr;
    // -1 stands for no descriptor. Whoever closes `peer` during a test must set it back to -1.
    int listener = -1, peer = -1, port = 0;
    // `out` frames what the server sends and `in` parses what the client sent. Both point to
    // `cipher` once encryption is on.
    sessions::PacketLayer out, in;
    std::unique_ptr<sessions::SessionCipher> cipher;
    Collect collect;
    size_t rawReceived = 0;
};

TEST_F(ProtocolTest, FullSessionStateByState) {
    connect("test@");
    EXPECT_NE(log().find("con1: connected to 127.0.0.1"), std::string::npos);
    EXPECT_NE(log().find("protocol initialized (server=SSH-1.5-Scripted client=SSH-1.5-Orchane)"), std::string::npos);
    EXPECT_EQ(session->title, "127.0.0.1 [1]");

    // A keepalive during the host key question goes out in the clear.
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::ASK_NOT_CACHED);
    EXPECT_NE(screen().find("This host's host key is not in the host key"), std::string::npos);
    session->sendKeepalive();
    rawReceived = 0;
    EXPECT_EQ(receive(200).type, 0);  // IGNORE never shows as a packet
    EXPECT_EQ(rawReceived, 20u);

    Packet key = sessionKey(serverKey768(), hostKey1024(), "yes\r");
    EXPECT_EQ(key.data[0], sessions::CIPHER_3DES);
    EXPECT_EQ(fake.registry.count(cacheEntry()), 1u);
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::SESSION_KEY_REPLY);
    EXPECT_TRUE(session->connection().sessionKeyWiped()) << "session key kept after the cipher was keyed";

    send(SUCCESS, "");
    Packet user = receive();
    EXPECT_EQ(user.type, USER);
    EXPECT_EQ(user.data, Bytes("\0\0\0\4test", 8));

    send(FAILURE, "");
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSWORD);
    EXPECT_EQ(session->statusMark, 'P');
    EXPECT_NE(screen().find("test@127.0.0.1's password:"), std::string::npos);
    typeKeys("wrong\r");
    Packet wrong = receive();
    EXPECT_EQ(wrong.type, AUTH_PASSWORD);
    // Zero bytes hide the password's length: 32 bytes for up to 31 characters.
    EXPECT_EQ(wrong.data, Bytes("\0\0\0\x20wrong", 9) + Bytes(27, '\0'));
    for (char c : session->password) EXPECT_EQ(c, 0) << "password kept after sending";
    EXPECT_EQ(session->statusMark, 'A');

    send(FAILURE, "");
    EXPECT_NE(screen().find("Permission denied, please try again."), std::string::npos);
    EXPECT_NE(log().find("con1: Authentification refused"), std::string::npos);
    EXPECT_EQ(log().find("wrong"), std::string::npos);
    typeKeys("secret\r");
    EXPECT_EQ(receive().data, Bytes("\0\0\0\x20secret", 10) + Bytes(26, '\0'));

    send(SUCCESS, "");
    Packet pty = receive();
    EXPECT_EQ(pty.type, REQUEST_PTY);
    Bytes expected;
    putString(expected, "vt100");
    put32(expected, 24);
    put32(expected, 80);
    put32(expected, 0);
    put32(expected, 0);
    expected += '\0';
    EXPECT_EQ(pty.data, expected);
    EXPECT_NE(log().find("con1: Authentication successful (test@127.0.0.1)"), std::string::npos);

    // A size change before the pty is granted is sent once, after the shell.
    session->sizeChanged();
    EXPECT_EQ(receive(100).type, 0);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, EXEC_SHELL);
    Packet size = receive();
    EXPECT_EQ(size.type, WINDOW_SIZE);
    EXPECT_EQ(size.data.size(), 16u);
    EXPECT_EQ(receive(100).type, 0);
    EXPECT_NE(log().find("con1: ssh session test@127.0.0.1 started"), std::string::npos);
    EXPECT_STREQ(session->connection().loginTime(), "09:05:07");
    char line[sessions::SESSION_LINE_SIZE];
    ASSERT_TRUE(session->sessionLine(line));
    EXPECT_EQ(std::string(line), "09:05:07     :00  koi 3des      test@127.0.0.1:" + std::to_string(port));

    Bytes text, err;
    putString(text, "hello from the shell\r\n");
    putString(err, "and its errors\r\n");
    send(STDOUT_DATA, text);
    send(STDERR_DATA, err);
    EXPECT_NE(screen().find("hello from the shell\nand its errors"), std::string::npos);

    typeKeys("ls -l\r");
    Packet keys = receive();
    EXPECT_EQ(keys.type, STDIN_DATA);
    EXPECT_EQ(keys.data, Bytes("\0\0\0\6ls -l\r", 10));
    EXPECT_EQ(receive(100).type, 0);

    send(EXITSTATUS, Bytes("\0\0\0\0", 4));
    EXPECT_EQ(receive().type, EXIT_CONFIRMATION);
    send(DISCONNECT, Bytes("\0\0\0\0", 4));
    EXPECT_EQ(session->connection().channels().shell, sessions::ChannelState::DISCONNECTED);
    session->sizeChanged();
    EXPECT_EQ(receive(100).type, 0);

    // Another console's socket is not this console's business.
    EXPECT_EQ(session->socketEvent(session->connection().socket() + 1000, platform::FD_READ),
              terminal::SocketResult::NOT_MINE);
    // A close that arrives with bytes still unread delivers them first.
    Bytes last;
    putString(last, "last words\r\n");
    writeAll(framed(STDOUT_DATA, last));
    ::shutdown(peer, SHUT_WR);
    // The data and the end of the stream are both at the client's socket once
    // it reports the peer's shutdown.
    pollfd end{static_cast<int>(session->connection().socket()), POLLRDHUP, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(end.revents & POLLRDHUP) && std::chrono::steady_clock::now() < deadline) ::poll(&end, 1, 50);
    ASSERT_TRUE(end.revents & POLLRDHUP);
    EXPECT_EQ(session->socketEvent(session->connection().socket(), platform::FD_CLOSE), terminal::SocketResult::CLOSED);
    EXPECT_NE(screen().find("last words"), std::string::npos);
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(log().find("con1: ssh session test@127.0.0.1 closed"), std::string::npos);
    EXPECT_NE(screen().find("\nServer closed the connection:\n"), std::string::npos);
    EXPECT_NE(screen().find("Connection to 127.0.0.1 closed, exit status 0"), std::string::npos);
    EXPECT_NE(log().find("con1: connection to 127.0.0.1 closed, exit status 0"), std::string::npos);
    EXPECT_EQ(session->title, "(no connection) [1]");
    EXPECT_NE(screen().find("Enter address:"), std::string::npos);
}

TEST_F(ProtocolTest, LoginPromptNoPasswordRefusedPty) {
    fake.registry[cacheEntry()] = platform::RegValue{platform::REG_DWORD, ""};  // wrong type: not cached
    connect("");
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    sessionKey(serverKey768(), hostKey1024());
    send(SUCCESS, "");
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::LOGIN);
    EXPECT_EQ(session->statusMark, 'U');
    EXPECT_NE(screen().find("login as:"), std::string::npos);
    char line[sessions::SESSION_LINE_SIZE];
    ASSERT_TRUE(session->sessionLine(line));
    EXPECT_NE(std::string(line).find("(no login)"), std::string::npos);
    const std::string host = " 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(std::string(line).substr(std::string(line).size() - host.size()), host);
    typeKeys("bo");
    typeKeys(
        "x\x7f"
        "b\rignored");
    Packet user = receive();
    EXPECT_EQ(user.data, Bytes("\0\0\0\3bob", 7));
    EXPECT_NE(screen().find("login as: bob"), std::string::npos);

    send(SUCCESS, "");  // no password needed
    EXPECT_EQ(receive().type, REQUEST_PTY);
    send(FAILURE, "");
    EXPECT_NE(screen().find("Server refused to allocate pty"), std::string::npos);
    EXPECT_EQ(receive().type, EXEC_SHELL);
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::INTERACTIVE);
}

// The cipher asked for when the server offers it; otherwise 3DES, Blowfish
// or DES, the first of them in the server's mask, each said; none of them
// ends the session before the host key question.
TEST_F(ProtocolTest, CipherChoiceAndFallback) {
    constexpr uint32_t DES = 1u << 2, TRIPLE = 1u << 3, BLOWFISH = 1u << 6, NONE = 1u << 0;
    struct Case {
        int setting;  // 1 3DES, 2 Blowfish, 3 DES
        uint32_t mask;
        int kind;              // CIPHER_NONE: the session ends
        const char* fallback;  // the name said, or none
    } cases[] = {
        {1, DES | TRIPLE | BLOWFISH, sessions::CIPHER_3DES, nullptr},
        {2, DES | TRIPLE | BLOWFISH, sessions::CIPHER_BLOWFISH, nullptr},
        {3, DES | TRIPLE | BLOWFISH, sessions::CIPHER_DES, nullptr},
        {2, DES | TRIPLE, sessions::CIPHER_3DES, "3DES"},
        {3, TRIPLE | BLOWFISH, sessions::CIPHER_3DES, "3DES"},
        {1, TRIPLE, sessions::CIPHER_3DES, nullptr},
        {1, BLOWFISH, sessions::CIPHER_BLOWFISH, "Blowfish"},
        {1, DES, sessions::CIPHER_DES, "DES"},
        {1, BLOWFISH | DES, sessions::CIPHER_BLOWFISH, "Blowfish"},
        {3, BLOWFISH, sessions::CIPHER_BLOWFISH, "Blowfish"},
        {2, DES, sessions::CIPHER_DES, "DES"},
        {1, 0, sessions::CIPHER_NONE, nullptr},
        {2, NONE | (1u << 1) | (1u << 4), sessions::CIPHER_NONE, nullptr},  // none, IDEA, RC4: none of ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.mask));
        console::settings.defaultCipher = c.setting;
        fake.registry.erase(cacheEntry());
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024(), c.mask));
        if (c.kind == sessions::CIPHER_NONE) {
            EXPECT_NE(screen().find("The server offers no cipher Dovrel supports"), std::string::npos) << screen();
            EXPECT_EQ(screen().find("host key"), std::string::npos) << "asked about the key of a server we cannot use";
            EXPECT_NE(log().find("con1: the server offers no cipher Dovrel supports - session closed"),
                      std::string::npos);
            EXPECT_EQ(receive().type, DISCONNECT);
            EXPECT_TRUE(clientClosed());
            EXPECT_EQ(fake.registry.count(cacheEntry()), 0u);
        } else {
            Packet key = sessionKey(serverKey768(), hostKey1024());
            EXPECT_EQ(key.data[0], c.kind);
            const size_t said = screen().find("Selected cipher not supported, falling back to ");
            if (c.fallback) {
                EXPECT_NE(
                    screen().find(std::string("Selected cipher not supported, falling back to ") + c.fallback + "\n"),
                    std::string::npos)
                    << screen();
            } else {
                EXPECT_EQ(said, std::string::npos) << screen();
            }
            // Both directions run through the cipher: the reply decrypts, the
            // user name arrives intact.
            send(SUCCESS, "");
            EXPECT_EQ(receive().data, Bytes("\0\0\0\4test", 8));
            session->forceDisconnect(true);
            EXPECT_EQ(receive().type, DISCONNECT);
        }
        EXPECT_TRUE(atPrompt());
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");  // a fresh screen for the next case
    }
}

// Reverses the usual nesting: the server key of 1152 bits, 144 bytes, becomes the outer layer and
// the 1024-bit host key the inner one. The session id keeps host before server all the same.
TEST_F(ProtocolTest, KeyOrderWhenTheServerKeyIsLarger) {
    static RsaPair big = makeKey(1152);
    connect("test@");
    send(PUBLIC_KEY, publicKeyMessage(big, hostKey1024()));
    Packet key = sessionKey(big, hostKey1024());
    EXPECT_EQ(key.data.size(), 144u + 15);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, USER);
}

// Challenges no key can decrypt: none, the modulus itself, one above it,
// and one longer than it. Each is answered (the server waits for an
// answer) with a response that cannot be right, said on the console, and
// the password login follows.
TEST_F(ProtocolTest, HostileRsaChallengesAreRefused) {
    const std::string key = privateCopy(DOVREL_FIXTURES "/ssh1-keys/id_rsa1_plain");
    std::snprintf(console::settings.identityFile, sizeof console::settings.identityFile, "%s", key.c_str());
    struct Case {
        const char* name;
        Bytes (*challenge)(const Bytes& n);
    } cases[] = {
        {"zero", [](const Bytes&) { return Bytes(); }},
        {"the modulus", [](const Bytes& n) { return n; }},
        {"one above the modulus",
         [](const Bytes& n) {
             Bytes c = n;
             for (size_t i = c.size(); i-- > 0;)
                 if (++c[i] != 0) break;
             return c;
         }},
        {"longer than the modulus", [](const Bytes& n) { return Bytes(1, '\1') + Bytes(n.size(), '\0'); }},
    };
    constexpr uint8_t AUTH_RSA = 6, AUTH_RSA_CHALLENGE = 7, AUTH_RSA_RESPONSE = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerUser(FAILURE);
        Packet offer = receive();
        ASSERT_EQ(offer.type, AUTH_RSA);
        const Bytes n = offer.data.substr(2);
        ASSERT_EQ(n.size(), 128u);
        Bytes challenge;
        putMpint(challenge, c.challenge(n));
        send(AUTH_RSA_CHALLENGE, challenge);
        Packet response = receive();
        EXPECT_EQ(response.type, AUTH_RSA_RESPONSE);
        EXPECT_EQ(response.data, Bytes(16, '\0'));
        EXPECT_NE(flatScreen().find("The server's RSA challenge cannot be decrypted with this key."),
                  std::string::npos);
        send(FAILURE, "");
        EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSWORD);
        session->forceDisconnect(true);
        EXPECT_EQ(receive().type, DISCONNECT);
        EXPECT_TRUE(atPrompt());
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

TEST_F(ProtocolTest, HostKeyAnswers) {
    // A changed key is replaced only for "yes" typed in full.
    struct Case {
        const char* answer;
        bool accepted;
    } cases[] = {{"yes\r", true},   {"y\r", false}, {"Y\r", false}, {"Yes\r", false},
                 {"yess\r", false}, {"n\r", false}, {"\r", false},  {"ok\r", false}};
    for (const Case& c : cases) {
        fake.registry[cacheEntry()] = platform::RegValue{platform::REG_SZ, "0023/beef"};
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        EXPECT_EQ(session->connection().state(), sessions::ProtoState::ASK_DIFFERENT) << c.answer;
        const std::string asked = flatScreen();
        EXPECT_NE(asked.find("This host's host key is different"), std::string::npos);
        const size_t keys = asked.find("Host 127.0.0.1, port ");
        ASSERT_NE(keys, std::string::npos) << asked;
        crypto::KeyFingerprint cached;
        ASSERT_TRUE(crypto::keyTextFingerprint("0023/beef", cached));
        EXPECT_NE(asked.find("Cached key: SHA256:" + cached.sha256 + "Offered key: SHA256:", keys), std::string::npos)
            << asked;
        EXPECT_NE(asked.find("Replace the cached key and connect? (yes/no)", keys), std::string::npos) << asked;
        typeKeys(c.answer);
        bool stored = fake.registry[cacheEntry()].data != "0023/beef";
        EXPECT_EQ(stored, c.accepted) << c.answer;
        EXPECT_EQ(flatScreen().find("Host key not replaced; connection closed.") != std::string::npos, !c.accepted)
            << c.answer;
        if (c.accepted) {
            EXPECT_EQ(session->connection().state(), sessions::ProtoState::SESSION_KEY_REPLY);
            session->forceDisconnect(false);
        }
        EXPECT_TRUE(atPrompt()) << c.answer;
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

TEST_F(ProtocolTest, NotCachedAndUnavailableKeepTheirFirstLetterRule) {
    struct Case {
        bool unavailable;
        const char* answer;
        bool accepted;
    } cases[] = {{false, "Y\r", true},
                 {false, "yess\r", true},
                 {false, "n\r", false},
                 {true, "y\r", true},
                 {true, "no\r", false}};
    for (const Case& c : cases) {
        fake.registry.erase(cacheEntry());
        if (c.unavailable) fake.unusableKeys["SshHostKeys"] = "SshHostKeys: Permission denied";
        else fake.unusableKeys.clear();
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        EXPECT_EQ(session->connection().state(),
                  c.unavailable ? sessions::ProtoState::ASK_UNAVAILABLE : sessions::ProtoState::ASK_NOT_CACHED);
        typeKeys(c.answer);
        EXPECT_EQ(session->connection().state() == sessions::ProtoState::SESSION_KEY_REPLY, c.accepted) << c.answer;
        EXPECT_EQ(flatScreen().find("Host key not replaced") == std::string::npos, true) << c.answer;
        if (c.accepted) session->forceDisconnect(false);
        EXPECT_TRUE(atPrompt()) << c.answer;
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
    fake.unusableKeys.clear();
}

// Faults of the server end this session with a message and a log line.
TEST_F(ProtocolTest, HostileInputEndsTheSession) {
    // How a row is sent: a non-empty `raw` goes out as it stands, otherwise `type` and `data` are
    // framed properly. Phase 1 with type 0 marks the damaged encrypted packet that the loop builds
    // itself.
    struct Case {
        const char* name;
        int phase;  // 0: instead of the public key, 1: after login
        Bytes raw;  // sent as it is when not empty
        uint8_t type;
        Bytes data;
        const char* message;
    };
    // A valid server key and then a host key cut short: size 1024, the exponent 65537 as 00 11 01
    // 00 01, and a modulus announced with 1024 bits, or 128 bytes, of which 16 follow.
    Bytes truncated = cookie();
    putKey(truncated, serverKey768());
    truncated += Bytes("\0\0\4\0\0\x11\1\0\1\4\0", 11) + hostKey1024().modulus.substr(0, 16);
    Bytes longString;
    // The string claims 1000 bytes but 5 follow, while the packet around it is framed correctly.
    // The error must therefore come from the string's own bound.
    put32(longString, 1000);
    longString += "short";
    // 960 bits are 120 bytes, 8 fewer than the 128 of the host key. PKCS#1 padding needs at least
    // 11 bytes, so the block encrypted with the smaller key does not fit into the larger. Equal
    // keys leave no room at all.
    static RsaPair close = makeKey(960);
    // A host key whose exponent is longer than its modulus: raising to it
    // would stall the program, so it is refused before any arithmetic.
    Bytes hugeExponent = cookie();
    putKey(hugeExponent, serverKey768());
    put32(hugeExponent, 1024);
    // 4096 bytes of ff make 4095 * 8 + 8 = 32768 bits, which still fits the 16-bit count. The
    // number is well formed on the wire and far larger than the 1024-bit modulus that follows.
    putMpint(hugeExponent, Bytes(4096, '\xff'));
    putMpint(hugeExponent, hostKey1024().modulus);
    put32(hugeExponent, 0);
    put32(hugeExponent, 0x4c);
    put32(hugeExponent, 1u << 3);
    // A packet length covers at least the type byte and the 4-byte CRC, so 4 is too small. In "bad
    // crc" the length 5 takes 3 bytes of padding, 8 in all, so "abcdefgh" is a complete packet
    // whose checksum is wrong.
    std::vector<Case> cases = {
        {"big length", 0, Bytes("\x40\0\0\0", 4) + Bytes(64, 'x'), 0, "", "packet length out of range"},
        {"tiny length", 0, Bytes("\0\0\0\4", 4) + Bytes(8, 'x'), 0, "", "packet length out of range"},
        {"bad crc", 0, Bytes("\0\0\0\5abcdefgh", 12), 0, "", "packet CRC mismatch"},
        {"truncated key", 0, "", PUBLIC_KEY, truncated, "malformed public key message"},
        {"close keys", 0, "", PUBLIC_KEY, publicKeyMessage(close, hostKey1024()), "cannot hold the session key"},
        {"equal keys", 0, "", PUBLIC_KEY, publicKeyMessage(hostKey1024(), hostKey1024()), "cannot hold"},
        {"huge exponent", 0, "", PUBLIC_KEY, hugeExponent, "key is too large"},
        {"long string", 1, "", STDOUT_DATA, longString, "output data runs past its packet"},
        {"bad crc encrypted", 1, "", 0, "", "packet CRC mismatch"},
    };
    for (const Case& c : cases) {
        if (c.phase == 0) connect("test@");
        else loginToShell();
        if (c.phase == 1 && c.type == 0) {
            // An encrypted packet whose last block was damaged.
            Bytes wire = framed(STDOUT_DATA, Bytes("\0\0\0\5hello", 9));
            // Flips one bit in the last encrypted block. The damage shows up as a CRC mismatch
            // after decryption, and the "hello" inside must not reach the screen.
            wire.back() ^= 1;
            sendRawAndDeliver(wire);
        } else if (!c.raw.empty()) {
            sendRawAndDeliver(c.raw);
        } else {
            send(c.type, c.data);
        }
        EXPECT_TRUE(atPrompt()) << c.name;
        EXPECT_NE(screen().find(c.message), std::string::npos) << c.name;
        EXPECT_NE(log().find("con1: protocol error: "), std::string::npos) << c.name;
        EXPECT_EQ(screen().find("hello"), std::string::npos) << c.name;
        // The client shut its side: the server sees the end of the stream.
        char b;
        pollfd p{peer, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 1000), 1) << c.name;
        // Either an orderly end or a reset is accepted: a socket closed while it still holds
        // unread bytes makes TCP send a reset.
        EXPECT_LE(::recv(peer, &b, 1, 0), 0) << c.name;
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

TEST_F(ProtocolTest, StrangeReplyToThePassword) {
    connect("test@");
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    sessionKey(serverKey768(), hostKey1024());
    send(SUCCESS, "");
    receive();
    send(FAILURE, "");
    typeKeys("pw\r");
    receive();
    // The packet is well formed and encrypted correctly; it is wrong just for this state, where
    // SUCCESS or FAILURE is due.
    send(STDOUT_DATA, Bytes("\0\0\0\0", 4));
    EXPECT_NE(screen().find("Strange packet received, type 17"), std::string::npos);
    EXPECT_NE(log().find("con1: Strange packet received, type 17 - session closed"), std::string::npos);
    EXPECT_TRUE(atPrompt());
}

TEST_F(ProtocolTest, CtrlCAtThePasswordEndsTheSession) {
    connect("test@");
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    sessionKey(serverKey768(), hostKey1024());
    send(SUCCESS, "");
    receive();
    send(FAILURE, "");
    // \x03 is Ctrl-C. The three characters typed before it must also be wiped from the password
    // buffer.
    typeKeys("sec\x03");
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(log().find("con1: disconnect by user"), std::string::npos);
    for (char c : session->password) EXPECT_EQ(c, 0);
}

TEST_F(ProtocolTest, DisconnectRequestWaitsThenForces) {
    loginToShell();
    // 0 means that the disconnect is not finished: the client has sent its DISCONNECT and waits up
    // to three seconds for the server to close. Once the console is idle, both calls return 1.
    EXPECT_EQ(session->requestDisconnect(), 0);
    EXPECT_EQ(receive().type, DISCONNECT);
    EXPECT_EQ(fake.timers.count(console::TIMER_CONFIRM_BASE + 1), 1u);
    EXPECT_EQ(fake.timers[console::TIMER_CONFIRM_BASE + 1], 3000u);
    // The peer never closes; the timer ends it.
    EXPECT_EQ(session->forceDisconnect(false), 0);
    EXPECT_NE(screen().find("Disconnect confirmation time out - force disconnect"), std::string::npos);
    EXPECT_EQ(fake.timers.count(console::TIMER_CONFIRM_BASE + 1), 0u);
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(log().find("con1: disconnect by user"), std::string::npos);
    EXPECT_EQ(session->requestDisconnect(), 1);
    EXPECT_EQ(session->forceDisconnect(true), 1);
}

TEST_F(ProtocolTest, SendFailureEndsTheSession) {
    loginToShell();
    ::close(peer);
    peer = -1;
    // The first send may still be taken by the socket; the reset shows on a
    // later one.
    for (int i = 0; i < 20 && session->connection().socket() != platform::INVALID_SOCKET_HANDLE; ++i) {
        typeKeys("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(screen().find("Connection reset by peer"), std::string::npos);
    EXPECT_NE(log().find("con1: connection reset by peer"), std::string::npos);
}

TEST_F(ProtocolTest, AbortWhileWaitingForTheServer) {
    std::string addr = "127.0.0.1:" + std::to_string(port);
    session->connectTo(addr.c_str());
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return session->statusMark == 'I'; }));
    EXPECT_EQ(session->connecting, 1);
    // While the worker waits for the identification, the x has no effect and Ctrl-C aborts the
    // attempt at once, without waiting for the worker.
    typeKeys("x\x03");
    EXPECT_EQ(session->connecting, 0);
    EXPECT_FALSE(session->busy());
    EXPECT_NE(screen().find("connect: Interrupted by user"), std::string::npos);
    EXPECT_NE(log().find("con1: disconnect by user"), std::string::npos);
    // The worker lets go of its socket promptly.
    p = {peer, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    char b;
    EXPECT_EQ(::recv(peer, &b, 1, 0), 0);
    // Whatever it still posts does not reach the console.
    std::string before = screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Delivers any message the worker posted after the abort; the unchanged screen shows that it
    // was ignored.
    pump();
    EXPECT_EQ(screen(), before);
}

TEST_F(ProtocolTest, NotAnSshServer) {
    std::string addr = "127.0.0.1:" + std::to_string(port);
    session->connectTo(addr.c_str());
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    peer = ::accept(listener, nullptr, nullptr);
    // Sent before the queue is pumped, so the answer may arrive before the console has handled the
    // connect event. Either order has to end in the same error.
    writeAll("HTTP/1.0 400 Bad Request\r\n");
    ASSERT_TRUE(pumpUntil([&] { return session->connecting == 0; }));
    EXPECT_NE(screen().find("Protocol initialisation error"), std::string::npos);
    EXPECT_NE(log().find("con1: error: Protocol initialisation error"), std::string::npos);
    EXPECT_FALSE(session->busy());
}

TEST_F(ProtocolTest, RefusedConnect) {
    ::close(listener);
    // The port loses its listener, which makes the connect fail. The new socket is neither bound
    // nor listening; it gives TearDown() a valid descriptor to close.
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string addr = "127.0.0.1:" + std::to_string(port);
    session->connectTo(addr.c_str());
    ASSERT_TRUE(pumpUntil([&] { return session->connecting == 0; }));
    EXPECT_NE(screen().find("Connection refused"), std::string::npos);
    EXPECT_NE(log().find("con1: error: Connection refused"), std::string::npos);
    EXPECT_EQ(session->statusMark, ' ');
    EXPECT_FALSE(session->busy());
}

// Log lines wrap, and a blank at the end of a row is not kept: such lines
// are compared without their blanks.
std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host key's fingerprints as libcrypto computes them over the modulus
// bytes and then the exponent bytes.
std::string sha256Base64(const RsaPair& k) {
    Bytes data = k.modulus + k.exponent;
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    unsigned char text[64] = {};
    // Base64 turns 32 bytes into 44 characters, the last of them '='. With the padding stripped,
    // as in the usual SHA256 fingerprint form, 43 remain.
    int length = EVP_EncodeBlock(text, digest, 32);
    std::string out(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string md5Hex(const RsaPair& k) {
    Bytes digest = md5(k.modulus + k.exponent);
    std::string out;
    char pair[4];
    for (size_t i = 0; i < digest.size(); ++i) {
        // Two hex digits per byte, with a colon before all but the first: "1a:0f:...". `pair`
        // holds exactly a colon, two digits and the terminator, and the cast keeps high bytes from
        // printing as ffffff...
        std::snprintf(pair, sizeof pair, "%s%02x", i ? ":" : "", static_cast<uint8_t>(digest[i]));
        out += pair;
    }
    return out;
}

TEST_F(ProtocolTest, HostKeyFingerprintsBeforeEachQuestionAndInTheLog) {
    const std::string sha = sha256Base64(hostKey1024()), md = md5Hex(hostKey1024());
    const std::string shaLine = "Host key: 1024-bit RSA1, fingerprint SHA256:" + sha;
    const std::string md5Line = "Host key: 1024-bit RSA1, fingerprint MD5:" + md;
    const std::string logged = "con1: host key " + valueName() + ": 1024-bit RSA1 SHA256:" + sha + " ";
    const std::string entryLine = "The cached key is entry " + valueName() +
                                  " of fake-registry/SshHostKeys; 'hostkeys remove " + valueName() + "' deletes it.";
    struct Case {
        const char* stored;  // nullptr: no entry; "": the right key
        const char* answer;
        const char* question;
        const char* outcome;
    } cases[] = {
        {nullptr, "y\r", "carry on connecting? (y/n)", "accepted"},
        {nullptr, "n\r", "carry on connecting? (y/n)", "refused"},
        {"0023/beef", "yes\r", "Replace the cached key and connect? (yes/no)", "accepted"},
        {"0023/beef", "y\r", "Replace the cached key and connect? (yes/no)", "refused"},
        {"", nullptr, nullptr, "matched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + (c.stored ? " stored" : ""));
        fake.registry.clear();
        if (c.stored && *c.stored) fake.registry[cacheEntry()] = platform::RegValue{platform::REG_SZ, c.stored};
        if (c.stored && !*c.stored) {
            // Learn the right text first.
            connect("test@");
            send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
            typeKeys("y\r");
            session->forceDisconnect(false);
            ::close(peer);
            peer = -1;
        }
        typeKeys("\x0c");
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        std::string shown = flatScreen();
        if (c.question) {
            size_t question = shown.find(c.question);
            ASSERT_NE(question, std::string::npos) << shown;
            size_t first = shown.find(shaLine), second = shown.find(md5Line);
            EXPECT_LT(first, second);
            EXPECT_LT(second, question);
            EXPECT_EQ(shown.find(entryLine) != std::string::npos, c.stored != nullptr);
            typeKeys(c.answer);
        } else {
            EXPECT_EQ(shown.find("Host key:"), std::string::npos);
            EXPECT_EQ(session->connection().state(), sessions::ProtoState::SESSION_KEY_REPLY);
        }
        EXPECT_NE(log().find(logged + c.outcome), std::string::npos) << log();
        if (!atPrompt()) session->forceDisconnect(false);
        ::close(peer);
        peer = -1;
    }
}

TEST_F(ProtocolTest, QuestionTextsWhereTheStoreIsTheSystemRegistry) {
    // Changes the wording of the question: with the system registry as the store the text speaks
    // of the registry, elsewhere of the host key store.
    fake.systemRegistry = true;
    connect("test@");
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    EXPECT_NE(screen().find("This host's host key is not cached in the"), std::string::npos);
    EXPECT_NE(screen().find("registry. Do you want to add it to the cache"), std::string::npos);
    EXPECT_NE(screen().find("and carry on connecting? (y/n)"), std::string::npos);
}

// A DISCONNECT is shown with its reason in whatever state it comes.
TEST_F(ProtocolTest, ServerDisconnectShowsTheReason) {
    struct Case {
        const char* name;
        int phase;  // 0: instead of the public key, 1: at the password, 2: in the shell
        Bytes reason;
        const char* shown;
    } cases[] = {
        {"before the key", 0, "Too many connections", "Server closed the connection: Too many connections"},
        {"at the password", 1, "Too many failures", "Server closed the connection: Too many failures"},
        {"in the shell", 2, Bytes("bye\x1b[2J\x07\0end", 13), "Server closed the connection: bye?[2J??end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int closedBefore = occurrences(log(), "ssh session test@127.0.0.1 closed");
        if (c.phase == 2) {
            loginToShell();
        } else if (c.phase == 1) {
            answerUser(FAILURE);
        } else {
            connect("test@");
        }
        Bytes data;
        putString(data, c.reason);
        send(DISCONNECT, data);
        EXPECT_NE(screen().find(std::string("\n") + c.shown), std::string::npos) << screen();
        std::string text = std::string(c.shown).substr(std::strlen("Server closed the connection: "));
        EXPECT_NE(log().find("con1: server disconnect: " + text), std::string::npos) << log();
        if (c.phase < 2) {
            EXPECT_TRUE(atPrompt());
            EXPECT_NE(log().find("con1: connection to 127.0.0.1 closed before login"), std::string::npos);
            EXPECT_TRUE(clientClosed());
        } else {
            // The session ends when the server closes.
            EXPECT_EQ(session->connection().channels().shell, sessions::ChannelState::DISCONNECTED);
            ::shutdown(peer, SHUT_WR);
            deliver();
            EXPECT_TRUE(atPrompt());
            EXPECT_NE(log().find("con1: ssh session test@127.0.0.1 closed"), std::string::npos);
        }
        EXPECT_EQ(occurrences(log(), "ssh session test@127.0.0.1 closed") - closedBefore, c.phase == 2 ? 1 : 0);
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

// Controls typed in an address (here in its user part, so nothing is
// looked up) show as '?' in the address line and the password prompt: they
// neither set the title nor clear the screen.
TEST_F(ProtocolTest, ControlsInTheAddressAreShownAsQuestionMarks) {
    const std::string before = session->title;
    accepted("\x1b]0;owned\x07\x1b[2J@");
    EXPECT_EQ(session->title, before);
    const std::string shown = "?]0;owned??[2J@127.0.0.1:" + std::to_string(port);
    EXPECT_NE(flatScreen().find("Dovrel connection console #1 ready"), std::string::npos) << screen();
    EXPECT_NE(flatScreen().find("Connect to address: " + shown + "..."), std::string::npos) << screen();
    identified();
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    sessionKey(serverKey768(), hostKey1024());
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, USER);
    send(FAILURE, "");
    EXPECT_NE(flatScreen().find("?]0;owned??[2J@127.0.0.1's password:"), std::string::npos) << screen();
    EXPECT_NE(log().find("connect: trying to connect to 127.0.0.1"), std::string::npos);
    EXPECT_NE(flatScreen().find("Dovrel connection console #1 ready"), std::string::npos) << screen();
}

// A key file's comment is shown without its controls and cut at 200
// characters, however long the file makes it.
TEST_F(ProtocolTest, PassphrasePromptShowsTheCommentFilteredAndCut) {
    std::string file;
    {
        std::ifstream in(std::string(DOVREL_FIXTURES) + "/ssh1-keys/id_rsa1_pass", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Magic and its NUL, cipher, reserved word, bits, then n and e.
    size_t at = 33 + 1 + 4 + 4;
    for (int number = 0; number < 2; ++number) {
        const size_t bits = size_t(uint8_t(file[at])) << 8 | uint8_t(file[at + 1]);
        at += 2 + (bits + 7) / 8;
    }
    const size_t commentEnd = at + 4 + get32(file, at);
    ASSERT_EQ(file.substr(at + 4, commentEnd - at - 4), "dovrel-test-pass");
    Bytes comment;
    putString(comment, "\x1b]0;owned\x07\x1b[2J" + std::string(60000, 'k'));
    file = file.substr(0, at) + comment + file.substr(commentEnd);
    const std::string path = ::testing::TempDir() + "dovrel-long-comment-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        out << file;
    }
    ::chmod(path.c_str(), 0600);
    std::snprintf(console::settings.identityFile, sizeof console::settings.identityFile, "%s", path.c_str());

    answerUser(FAILURE);
    Packet rsa = receive();
    EXPECT_EQ(rsa.type, AUTH_RSA);
    const std::string before = session->title;
    Bytes challenge;
    putMpint(challenge, Bytes(32, '\x5a'));
    send(AUTH_RSA_CHALLENGE, challenge);
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSPHRASE);
    EXPECT_EQ(session->title, before);
    const std::string prompt = "Passphrase for key \"?]0;owned??[2J" + std::string(200 - 14, 'k') + "\":";
    EXPECT_NE(flatScreen().find(prompt), std::string::npos) << screen();
    EXPECT_EQ(flatScreen().find(std::string(187, 'k')), std::string::npos) << screen();
    EXPECT_NE(flatScreen().find("Host key: 1024-bit RSA1"), std::string::npos) << screen();
    std::remove(path.c_str());
}

// A key file that cannot be read says the system's reason on the console and
// in the log, and the login goes on with the password.
TEST_F(ProtocolTest, AnUnreadableKeyFileSaysWhy) {
    const std::string path = ::testing::TempDir() + "dovrel-no-folder-" + std::to_string(::getpid()) + "/id";
    std::snprintf(console::settings.identityFile, sizeof console::settings.identityFile, "%s", path.c_str());
    answerUser(FAILURE);
    const std::string said = path + ": cannot read the identity file: No such file or directory";
    EXPECT_NE(withoutBlanks(flatScreen()).find(withoutBlanks(said)), std::string::npos) << screen();
    EXPECT_EQ(occurrences(withoutBlanks(log()), withoutBlanks("con1: identity " + said)), 1) << log();
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSWORD);
}

// A key file that others may read is refused before any of it is used: the
// console says why, and the login goes on with the password.
TEST_F(ProtocolTest, AKeyFileOthersMayReadIsRefused) {
    const std::string path = privateCopy(DOVREL_FIXTURES "/ssh1-keys/id_rsa1_plain");
    ::chmod(path.c_str(), 0644);
    std::snprintf(console::settings.identityFile, sizeof console::settings.identityFile, "%s", path.c_str());
    answerUser(FAILURE);
    const std::string said = "Permissions 0644 for '" + path + "' are too open.";
    EXPECT_NE(withoutBlanks(flatScreen()).find(withoutBlanks(said)), std::string::npos) << screen();
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSWORD);
    std::remove(path.c_str());
}

// A forward whose port another socket holds says the system's reason on the
// session's console and in the log, whether -L or `forward` asked for it.
TEST_F(ProtocolTest, AForwardOnAPortInUseSaysWhy) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size);
    sessions::ForwardSpec spec;
    spec.listenPort = ntohs(a.sin_port);
    spec.host = "intranet";
    spec.hostPort = 80;
    const std::string text = "127.0.0.1:" + std::to_string(spec.listenPort) + ":intranet:80";

    answerUser(SUCCESS);
    std::string asked;
    ASSERT_TRUE(session->addForward(spec, asked));  // as -L gives it
    EXPECT_EQ(receive().type, REQUEST_PTY);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, EXEC_SHELL);
    ASSERT_EQ(session->connection().state(), sessions::ProtoState::INTERACTIVE);
    EXPECT_NE(flatScreen().find("Cannot forward " + text + ": Address already in use"), std::string::npos) << screen();
    auto logged = [&] {
        return occurrences(withoutBlanks(log()),
                           withoutBlanks("con1: forward: cannot listen on " + text + ": Address already in use"));
    };
    EXPECT_EQ(logged(), 1) << log();

    std::string error;
    EXPECT_FALSE(session->addForward(spec, error));  // the forward command
    EXPECT_EQ(error, "Address already in use");
    EXPECT_EQ(logged(), 2) << log();
    ::close(holder);
}

// Remote forwards are asked for after the pty's reply and before the shell,
// one at a time, each waiting for its answer; a refusal is said on the
// console and the session goes on. Once the shell runs, no more can be added.
TEST_F(ProtocolTest, RemoteForwardsAreAskedBeforeTheShell) {
    constexpr uint8_t PORT_FORWARD_REQUEST = 28;
    answerUser(SUCCESS);
    std::string error;
    sessions::RemoteForwardSpec refused{8080, "localhost", 80}, granted{2222, "::1", 22};
    ASSERT_TRUE(session->addRemoteForward(refused, error)) << error;
    ASSERT_TRUE(session->addRemoteForward(granted, error)) << error;
    EXPECT_EQ(receive().type, REQUEST_PTY);
    EXPECT_EQ(receive(100).type, 0) << "a forward request before the pty's reply";
    send(SUCCESS, "");
    Packet first = receive();
    ASSERT_EQ(first.type, PORT_FORWARD_REQUEST);
    EXPECT_EQ(first.data, Bytes("\0\0\x1f\x90\0\0\0\x09localhost\0\0\0\x50", 21));
    EXPECT_EQ(receive(100).type, 0) << "the next request before this one's answer";
    send(FAILURE, "");
    Packet second = receive();
    ASSERT_EQ(second.type, PORT_FORWARD_REQUEST);
    EXPECT_EQ(second.data, Bytes("\0\0\x08\xae\0\0\0\x03::1\0\0\0\x16", 15));
    EXPECT_EQ(session->connection().state(), sessions::ProtoState::REMOTE_FORWARD_REPLY);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, EXEC_SHELL);
    ASSERT_EQ(session->connection().state(), sessions::ProtoState::INTERACTIVE);
    EXPECT_NE(flatScreen().find("Remote port forwarding of port 8080 refused by the server"), std::string::npos)
        << screen();
    EXPECT_EQ(session->forwards().remoteCount(), 1u);
    EXPECT_TRUE(session->forwarding());
    EXPECT_EQ(session->forwardMarks(), "R");  // the status box's mark

    EXPECT_FALSE(session->addRemoteForward(refused, error));
    EXPECT_EQ(error, "Remote forwards must be given before the login in protocol 1");
    EXPECT_EQ(receive(100).type, 0);
}

// Only SUCCESS or FAILURE answers a forward request.
TEST_F(ProtocolTest, AStrangeReplyToAForwardRequestEndsTheSession) {
    answerUser(SUCCESS);
    std::string error;
    ASSERT_TRUE(session->addRemoteForward({8080, "localhost", 80}, error));
    EXPECT_EQ(receive().type, REQUEST_PTY);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, 28);
    send(STDOUT_DATA, Bytes("\0\0\0\x01x", 5));
    EXPECT_NE(flatScreen().find("Protocol error: unexpected reply 17 to the port forward request"), std::string::npos)
        << screen();
    EXPECT_TRUE(atPrompt());
}

// A log write that fails (here a file size limit, as a full disk would) is
// said on the session's console with the system's reason, and the log stops.
TEST_F(ProtocolTest, AFailedLogWriteIsSaidOnTheSessionsConsole) {
    loginToShell();
    const std::string path = ::testing::TempDir() + "dovrel-limited-" + std::to_string(::getpid()) + ".log";
    std::remove(path.c_str());
    ASSERT_TRUE(session->sessionLog.start(path, 80, 24, 0, 0, "vt100"));
    Bytes data;
    putString(data, "kept\r\n");
    send(STDOUT_DATA, data);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 6;  // what the file holds already
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    data.clear();
    putString(data, "lost\r\n");
    send(STDOUT_DATA, data);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    const std::string why = std::strerror(EFBIG);
    EXPECT_NE(flatScreen().find("lost"), std::string::npos) << screen();
    EXPECT_NE(withoutBlanks(flatScreen())
                  .find(withoutBlanks("Cannot write to the log file " + path + ": " + why + " - logging stopped")),
              std::string::npos)
        << screen();
    EXPECT_NE(withoutBlanks(log()).find(
                  withoutBlanks("con1: log: cannot write to the log file " + path + ": " + why + " - logging stopped")),
              std::string::npos)
        << log();
    EXPECT_FALSE(session->sessionLog.active());
    std::remove(path.c_str());
}

TEST_F(ProtocolTest, CloseBeforeTheShellAndExitStatus) {
    connect("test@");
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    ::shutdown(peer, SHUT_WR);
    deliver();
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(log().find("con1: connection to 127.0.0.1 closed before login"), std::string::npos);
    // Has to be checked before the login below, which writes "ssh session" lines to the same log.
    EXPECT_EQ(log().find("ssh session"), std::string::npos);
    ::close(peer);
    peer = -1;

    loginToShell();
    // The status is a 32-bit number, and 0x2a is 42.
    send(EXITSTATUS, Bytes("\0\0\0\x2a", 4));
    EXPECT_EQ(receive().type, EXIT_CONFIRMATION);
    ::shutdown(peer, SHUT_WR);
    deliver();
    EXPECT_TRUE(atPrompt());
    EXPECT_NE(screen().find("Connection to 127.0.0.1 closed, exit status 42"), std::string::npos);
    EXPECT_NE(log().find("con1: connection to 127.0.0.1 closed, exit status 42"), std::string::npos);
}

TEST_F(ProtocolTest, PasswordTriesEndALoginTheServerNeverEnds) {
    struct Case {
        int tries;    // the setting
        int refused;  // refusals the server sends
        bool ended;
    } cases[] = {{3, 3, true}, {1, 1, true}, {3, 2, false}, {0, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("passwordtries " + std::to_string(c.tries) + ", refused " + std::to_string(c.refused));
        console::settings.passwordTries = c.tries;
        answerUser(FAILURE);
        for (int i = 0; i < c.refused; ++i) {
            typeKeys("wrong\r");
            EXPECT_EQ(receive().type, AUTH_PASSWORD);
            send(FAILURE, "");
        }
        std::string limit = "Permission denied (" + std::to_string(c.refused) + " passwords refused)";
        EXPECT_EQ(screen().find(limit) != std::string::npos, c.ended);
        EXPECT_EQ(atPrompt(), c.ended);
        if (c.ended) {
            EXPECT_EQ(receive().type, DISCONNECT);
            EXPECT_TRUE(clientClosed());
        } else {
            EXPECT_EQ(session->connection().state(), sessions::ProtoState::PASSWORD);
            session->forceDisconnect(false);
        }
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

TEST_F(ProtocolTest, ServerOfProtocol2Only) {
    // Uses accepted() instead of connect(), because connect() plays a protocol 1.5 server and
    // expects the identification to succeed.
    accepted();
    writeAll("SSH-2.0-OpenSSH_9.2\x1b[2J\r\n");
    ASSERT_TRUE(pumpUntil([&] { return session->connecting == 0; }));
    EXPECT_NE(flatScreen().find("The server speaks only SSH protocol 2 (SSH-2.0-OpenSSH_9.2?[2J); Dovrel speaks "
                                "protocol 1.5Enter address:"),
              std::string::npos)
        << screen();
    EXPECT_NE(log().find("con1: server speaks only SSH protocol 2 - session closed"), std::string::npos);
    // The client must stop at the version line and not try to read what follows as packets.
    EXPECT_EQ(log().find("packet length"), std::string::npos);
    EXPECT_FALSE(session->busy());
    // Nothing was sent back; the connection is closed.
    char b;
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::recv(peer, &b, 1, 0), 0);
}

TEST_F(ProtocolTest, SilentServerTimesOut) {
    accepted();
    ASSERT_TRUE(pumpUntil([&] { return session->statusMark == 'I'; }));
    EXPECT_NE(screen().find("Waiting for the server's identification..."), std::string::npos);
    ASSERT_EQ(fake.timers.count(sessions::TIMER_IDENT_BASE + 1), 1u);
    EXPECT_EQ(fake.timers[sessions::TIMER_IDENT_BASE + 1], 30000u);
    // The main loop's WM_TIMER for it.
    session->setupTimeout();
    EXPECT_NE(screen().find("No identification from the server within 30 seconds"), std::string::npos);
    EXPECT_NE(log().find("con1: no identification from the server within 30 seconds"), std::string::npos);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(fake.timers.count(sessions::TIMER_IDENT_BASE + 1), 0u);
    EXPECT_TRUE(clientClosed());
    // A late timer after the console moved on does nothing.
    std::string before = screen();
    session->setupTimeout();
    EXPECT_EQ(screen(), before);
}

// While a session's output is locked its socket is not read: the server's
// data waits in the network, keepalives still go out, and the unlock shows
// everything in order.
TEST_F(ProtocolTest, OutputLockPausesTheSocket) {
    loginToShell();
    const platform::Socket s = session->connection().socket();
    ASSERT_EQ(fake.selected.count(s), 1u);
    EXPECT_TRUE(session->toggleOutputLock());
    EXPECT_EQ(fake.selected.count(s), 0u) << "the socket is still watched while locked";
    // A socket event queued before the lock went on reads nothing.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the locked output\r\n";
    Bytes data;
    putString(data, text);
    writeAll(framed(STDOUT_DATA, data));
    EXPECT_EQ(session->socketEvent(s, platform::FD_READ), terminal::SocketResult::HANDLED);
    pollfd readable{static_cast<int>(s), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 1000), 1) << "the data stays in the socket";
    EXPECT_EQ(screen().find("line 0 of the locked output"), std::string::npos);
    // Keep-alives go on.
    session->sendKeepalive();
    rawReceived = 0;
    EXPECT_EQ(receive(200).type, 0);
    EXPECT_GT(rawReceived, 0u);

    EXPECT_FALSE(session->toggleOutputLock());
    ASSERT_EQ(fake.selected.count(s), 1u);
    EXPECT_EQ(fake.selected[s].second, platform::FD_READ | platform::FD_CLOSE);
    deliver();
    std::string shown = screen();
    EXPECT_NE(shown.find("line 399 of the locked output"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[output lost while locked]"), std::string::npos);
    // Nothing was skipped: the lines before the screen are in the history.
    EXPECT_EQ(session->heldOutputSize(), 0u);
}

// A message that a state waiting for the user does not expect (output
// before the shell, here) is logged once per type, and the prompt goes on.
TEST_F(ProtocolTest, AMessageAPromptDoesNotExpectIsLoggedOnce) {
    const struct {
        Step step;
        const char* prompt;
        const char* answer;
        uint8_t next;
    } cases[] = {
        {Step::QUESTION, "carry on connecting?", "y\r", SESSION_KEY},
        {Step::LOGIN, "login as:", "test\r", USER},
        {Step::PASSWORD, "password:", "secret\r", AUTH_PASSWORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        reach(c.step);
        const int before = occurrences(log(), "con1: ignored message type 17");
        Bytes text;
        putString(text, "early output\r\n");
        send(STDOUT_DATA, text);
        send(STDOUT_DATA, text);
        EXPECT_EQ(occurrences(log(), "con1: ignored message type 17") - before, 1) << log();
        EXPECT_EQ(screen().find("early output"), std::string::npos);
        EXPECT_NE(screen().find(c.prompt), std::string::npos) << screen();
        typeKeys(c.answer);
        EXPECT_EQ(receive().type, c.next);
    }
}

// The connection without a console: an owner of its own is shown the texts,
// asked the questions and given the output, and the whole session runs
// through it, from the public key to the exit status.
class ConsolelessTest : public ProtocolTest {
protected:
    class Owner final : public sessions::ConnectionOwner {
    public:
        void show(const std::string& text) override { shown_ += text; }
        std::string shown(const std::string& outside) const override { return "<" + outside + ">"; }
        void startLine() override { shown_ += "|"; }
        void log(const std::string& text) override { logged.push_back(text); }
        void status(char mark) override { marks += mark; }
        void ask(sessions::Question question) override { asked.push_back(question); }
        void output(const uint8_t* data, size_t length) override {
            received.append(reinterpret_cast<const char*>(data), length);
        }
        std::string terminalType() const override { return "xterm-test"; }
        sessions::TerminalSize terminalSize() const override { return {30, 100}; }
        void ended() override { ++endings; }

        std::string shown_, marks, received;
        std::vector<std::string> logged;
        std::vector<sessions::Question> asked;
        int endings = 0;
    };

    sessions::Connection& client() override { return connection; }
    void answerHostKey(const char*) override {
        ASSERT_EQ(owner.asked.size(), 1u);
        EXPECT_EQ(owner.asked.back(), sessions::Question::HOST_KEY);
        connection.hostKeyAnswered(true);
    }
    bool logged(const std::string& line) const {
        return std::find(owner.logged.begin(), owner.logged.end(), line) != owner.logged.end();
    }

    // Connects and runs the identification by hand: the connection starts
    // from the identified socket.
    void identifiedByHand() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        writeAll("SSH-1.5-Scripted\n");
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {}
        ASSERT_EQ(::send(fd, "SSH-1.5-Script\n", 15, 0), 15);
        while (::recv(peer, &c, 1, 0) == 1 && c != '\n') {}
        sessions::AddressParts address;
        sessions::splitAddress(("test@127.0.0.1:" + std::to_string(port)).c_str(), "nobody", address);
        connection.begin(address, sessions::ConnectOptions());
        connection.setDisplayHost("127.0.0.1");
        ASSERT_TRUE(connection.start(platform::net::OwnedSocket(fd)));
    }

    Owner owner;
    sessions::Connection connection{owner, 99};
};

TEST_F(ConsolelessTest, ASessionRunsThroughAnOwnerWithoutAConsole) {
    fake.registry.erase(cacheEntry());
    identifiedByHand();
    EXPECT_EQ(fake.timers[99], sessions::IDENT_TIMEOUT_MS);
    send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
    EXPECT_NE(owner.shown_.find("Host key: 1024-bit RSA1, fingerprint SHA256:"), std::string::npos) << owner.shown_;
    sessionKey(serverKey768(), hostKey1024());
    send(SUCCESS, "");
    EXPECT_EQ(receive().data, Bytes("\0\0\0\4test", 8));
    send(FAILURE, "");
    ASSERT_EQ(owner.asked.size(), 2u);
    EXPECT_EQ(owner.asked.back(), sessions::Question::PASSWORD);
    EXPECT_NE(owner.shown_.find("<test>@<127.0.0.1>'s password: "), std::string::npos) << owner.shown_;
    connection.passwordEntered("secret");
    EXPECT_EQ(receive().data, Bytes("\0\0\0\x20secret", 10) + Bytes(26, '\0'));
    send(SUCCESS, "");
    EXPECT_TRUE(logged("Authentication successful (test@127.0.0.1)"));

    // The pty request names the owner's terminal and size.
    Packet pty = receive();
    ASSERT_EQ(pty.type, REQUEST_PTY);
    Bytes expected;
    putString(expected, "xterm-test");
    put32(expected, 30);
    put32(expected, 100);
    put32(expected, 0);
    put32(expected, 0);
    expected += '\0';
    EXPECT_EQ(pty.data, expected);
    send(SUCCESS, "");
    EXPECT_EQ(receive().type, EXEC_SHELL);
    EXPECT_EQ(connection.state(), sessions::ProtoState::INTERACTIVE);
    EXPECT_EQ(fake.timers.count(99), 0u) << "the set-up timer outlived the set-up";

    const Bytes payload("output\0and binary \xff\x1b", 20);
    Bytes text;
    putString(text, payload);
    send(STDOUT_DATA, text);
    EXPECT_EQ(owner.received, payload);
    connection.userKeys(reinterpret_cast<const uint8_t*>("ls\r"), 3);
    EXPECT_EQ(receive().data, Bytes("\0\0\0\3ls\r", 7));
    send(EXITSTATUS, Bytes("\0\0\0\3", 4));
    EXPECT_EQ(receive().type, EXIT_CONFIRMATION);

    ::shutdown(peer, SHUT_WR);
    deliver();
    EXPECT_EQ(owner.endings, 1);
    EXPECT_FALSE(connection.active());
    EXPECT_NE(owner.shown_.find("|Connection to <127.0.0.1> closed, exit status 3\r\n"), std::string::npos);
    EXPECT_TRUE(logged("ssh session test@127.0.0.1 closed"));
    EXPECT_EQ(owner.marks, "KP ");
    // Nothing of it reached a console.
    EXPECT_EQ(log().find("test@127.0.0.1"), std::string::npos) << log();
}

// The output lock and a full forward both stop the reading of the session's
// socket, each for its own reason: whichever of them goes first, reading
// resumes once, when the last one has gone, and nothing the server sent is
// lost on the way to the forward's local client.
TEST_F(ProtocolTest, OutputLockOverAPausedForwardResumesReadingOnceBothAreGone) {
    enum Step { LOCK, UNLOCK, DRAIN };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the forward drains, then the unlock", {LOCK, DRAIN, UNLOCK}},
        {"the unlock, then the forward drains", {LOCK, UNLOCK, DRAIN}},
    };
    constexpr size_t PIECE = 16 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sessions::ForwardSpec spec;
        spec.listenPort = 0;
        spec.host = "intranet";
        spec.hostPort = 80;
        answerUser(SUCCESS);
        std::string asked;
        ASSERT_TRUE(session->addForward(spec, asked));
        EXPECT_EQ(receive().type, REQUEST_PTY);
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, EXEC_SHELL);
        const platform::Socket s = session->connection().socket();
        platform::Socket listening = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (selection.second == platform::FD_ACCEPT) listening = socket;
        ASSERT_NE(listening, platform::INVALID_SOCKET_HANDLE);
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(static_cast<int>(listening), reinterpret_cast<sockaddr*>(&a), &size);

        // A local client that reads nothing yet.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pollfd waiting{static_cast<int>(listening), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 3000), 1);
        session->socketEvent(listening, platform::FD_ACCEPT);
        Packet open = receive();
        ASSERT_EQ(open.type, sessions::SSH_MSG_PORT_OPEN);
        const uint32_t ours = get32(open.data, 0);
        Bytes confirm;
        put32(confirm, ours);
        put32(confirm, 7);
        send(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, confirm);
        platform::Socket local = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (socket != s && socket != listening) local = socket;
        ASSERT_NE(local, platform::INVALID_SOCKET_HANDLE);
        // Small socket buffers on the way, so the forward soon holds what
        // the client does not take.
        ::setsockopt(static_cast<int>(local), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

        // The server sends until the forward holds more than its bound; the
        // session reads only while the platform would tell it to.
        size_t sent = 0;
        auto piece = [&] {
            Bytes data;
            put32(data, ours);
            putString(data, Bytes(PIECE, static_cast<char>('a' + sent / PIECE % 26)));
            writeAll(framed(sessions::SSH_MSG_CHANNEL_DATA, data));
            sent += PIECE;
        };
        auto deliverWhileSelected = [&] {
            pollfd p{static_cast<int>(s), POLLIN, 0};
            while (fake.selected.count(s) && ::poll(&p, 1, 50) == 1) session->socketEvent(s, platform::FD_READ);
        };
        while (!session->forwards().paused() && sent < 64 * PIECE) {
            piece();
            deliverWhileSelected();
        }
        ASSERT_TRUE(session->forwards().paused());
        EXPECT_EQ(fake.selected.count(s), 0u) << "the socket is read while the forward is full";
        piece();  // waits unread in the session's socket
        const int selectsBefore = fake.selects[s];

        std::string received;
        auto drain = [&] {
            // The local client takes everything; the forward writes on as
            // the platform says its socket takes more.
            for (int round = 0; round < 10000 && session->forwards().buffered(ours) > 0; ++round) {
                char buffer[65536];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) received.append(buffer, static_cast<size_t>(n));
                if (fake.selected.count(local) && (fake.selected[local].second & platform::FD_WRITE))
                    session->socketEvent(local, platform::FD_WRITE);
            }
            ASSERT_EQ(session->forwards().buffered(ours), 0u);
            EXPECT_FALSE(session->forwards().paused());
        };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i] == DRAIN) drain();
            else session->toggleOutputLock();
            const bool last = i + 1 == c.steps.size();
            EXPECT_EQ(fake.selected.count(s), last ? 1u : 0u) << "after step " << i;
            EXPECT_EQ(fake.selects[s] - selectsBefore, last ? 1 : 0) << "after step " << i;
        }
        // The piece that waited arrives, and the client has every byte.
        deliverWhileSelected();
        for (int round = 0; round < 10000 && received.size() < sent; ++round) {
            char buffer[65536];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            if (fake.selected.count(local) && (fake.selected[local].second & platform::FD_WRITE))
                session->socketEvent(local, platform::FD_WRITE);
        }
        ASSERT_EQ(received.size(), sent);
        for (size_t at = 0; at < sent; at += PIECE)
            EXPECT_EQ(received.substr(at, PIECE), Bytes(PIECE, static_cast<char>('a' + at / PIECE % 26))) << at;
        ::close(client);
    }
}

// One read event takes eight 256-byte pieces while more is waiting, and no
// more: a flood is drawn once per 2 KiB, and the next event takes the rest.
TEST_F(ProtocolTest, AReadEventTakesUpToTwoKibibytes) {
    loginToShell();
    const platform::Socket s = session->connection().socket();
    Bytes wire;
    std::vector<size_t> ends;  // where each packet ends on the wire
    const std::string dots(50, '.');
    for (int p = 0; p < 80; ++p) {
        Bytes data;
        putString(data, "packet " + std::to_string(p) + " " + dots + "\r\n");
        wire += framed(STDOUT_DATA, data);
        ends.push_back(wire.size());
    }
    ASSERT_GT(wire.size(), 4096u);
    writeAll(wire);
    // Everything is in the client's socket before the event.
    for (int waited = 0;; ++waited) {
        int queued = 0;
        ASSERT_EQ(::ioctl(static_cast<int>(s), FIONREAD, &queued), 0);
        if (static_cast<size_t>(queued) >= wire.size()) break;
        ASSERT_LT(waited, 2000) << "the bytes did not arrive";
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
    }
    size_t last = 0;  // the last packet wholly within the first 2 KiB
    while (last + 1 < ends.size() && ends[last + 1] <= 2048) ++last;
    EXPECT_EQ(session->socketEvent(s, platform::FD_READ), terminal::SocketResult::HANDLED);
    std::string shown = screen();
    EXPECT_NE(shown.find("packet " + std::to_string(last) + " ."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("packet " + std::to_string(last + 1) + " ."), std::string::npos) << shown;
    deliver();
    EXPECT_NE(screen().find("packet 79 ."), std::string::npos);
}

// A session whose owner says its output is not drawn by a terminal (a
// remote command's output for a pipe) reads that output as bulk data: what
// waits, up to 64 KiB, in one event.
TEST_F(ProtocolTest, OutputNotForATerminalIsReadInOneEvent) {
    loginToShell();
    session->connection().setOutputToTerminal(false);
    const platform::Socket s = session->connection().socket();
    Bytes wire;
    for (int p = 0; p < 80; ++p) {
        Bytes data;
        putString(data, "packet " + std::to_string(p) + " " + std::string(50, '.') + "\r\n");
        wire += framed(STDOUT_DATA, data);
    }
    writeAll(wire);
    for (int waited = 0;; ++waited) {
        int queued = 0;
        ASSERT_EQ(::ioctl(static_cast<int>(s), FIONREAD, &queued), 0);
        if (static_cast<size_t>(queued) >= wire.size()) break;
        ASSERT_LT(waited, 2000) << "the bytes did not arrive";
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
    }
    EXPECT_EQ(session->socketEvent(s, platform::FD_READ), terminal::SocketResult::HANDLED);
    EXPECT_NE(screen().find("packet 79 ."), std::string::npos) << screen();
}

// Bulk data that came in a large piece makes the next read event wait for a
// batch (256 KiB, or 1 ms at most) once the socket is empty; an event that
// stopped at its 256 KiB lets the next one come at once; a small piece after
// that is read as it comes again, and data for a terminal never waits.
TEST_F(ProtocolTest, BulkStreamsAreReadABatchAtATime) {
    struct Step {
        size_t bytes;         // of one STDOUT_DATA packet
        int packets;          // sent at once
        uint32_t batchAfter;  // what the socket's reads wait for after its event (0: nothing)
        bool asked;           // whether the platform was told at all
    };
    struct Case {
        const char* what;
        bool terminal;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a command's output: a large piece starts a batch, a small one ends it",
         false,
         {{20000, 1, 262144, true}, {20000, 1, 262144, true}, {100, 1, 0, true}, {100, 1, 0, false}}},
        {"an event that stops at 256 KiB leaves the rest to the next at once",
         false,
         {{20000, 1, 262144, true}, {150000, 2, 0, true}}},
        {"small pieces never wait", false, {{1000, 1, 0, false}, {4000, 1, 0, false}}},
        {"output for a terminal never waits", true, {{20000, 1, 0, false}, {20000, 1, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loginToShell();
        session->connection().setOutputToTerminal(c.terminal);
        const platform::Socket s = session->connection().socket();
        // Room for more than one event's worth while nothing reads.
        const int room = 1 << 20;
        ASSERT_EQ(::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            fake.batched.clear();
            Bytes data;
            putString(data, std::string(step.bytes, 'x'));
            Bytes wire;
            for (int p = 0; p < step.packets; ++p) wire += framed(STDOUT_DATA, data);
            writeAll(wire);
            for (int waited = 0;; ++waited) {
                int queued = 0;
                ASSERT_EQ(::ioctl(static_cast<int>(s), FIONREAD, &queued), 0);
                if (static_cast<size_t>(queued) >= wire.size()) break;
                ASSERT_LT(waited, 2000) << "the bytes did not arrive";
                pollfd none{-1, 0, 0};
                ::poll(&none, 0, 1);
            }
            EXPECT_EQ(session->socketEvent(s, platform::FD_READ), terminal::SocketResult::HANDLED);
            EXPECT_EQ(fake.batched.count(s), step.asked ? 1u : 0u) << "step " << i;
            if (step.asked && fake.batched.count(s)) {
                EXPECT_EQ(fake.batched[s].first, step.batchAfter) << "step " << i;
                EXPECT_EQ(fake.batched[s].second, 1u) << "step " << i;
            }
        }
    }
}

// Data for a forward is read in large receives, up to 256 KiB per read
// event, and an event that has worked 2 ms ends there, wherever it is; the
// next event goes on from there and nothing is lost or reordered. (Data for
// the terminal keeps its 2 KiB events, as above.)
TEST_F(ProtocolTest, AReadEventForAForwardTakesUpTo256KibibytesWithinItsTimeBudget) {
    struct Case {
        const char* what;
        uint32_t msPerLook;   // how far the clock moves each time it is read
        size_t firstPackets;  // whole packets the first event hands on
    };
    // 256 KiB hold fifteen of the 16 KiB packets, two 16 KiB receives one.
    const Case cases[] = {
        {"a clock that stands: 256 KiB", 0, 15},
        {"a clock that moves 1 ms per look: 2 ms are two receives", 1, 1},
    };
    constexpr size_t PIECE = 16 * 1024;
    constexpr int PACKETS = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sessions::ForwardSpec spec;
        spec.listenPort = 0;
        spec.host = "intranet";
        spec.hostPort = 80;
        answerUser(SUCCESS);
        std::string asked;
        ASSERT_TRUE(session->addForward(spec, asked));
        EXPECT_EQ(receive().type, REQUEST_PTY);
        send(SUCCESS, "");
        EXPECT_EQ(receive().type, EXEC_SHELL);
        const platform::Socket s = session->connection().socket();
        platform::Socket listening = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (selection.second == platform::FD_ACCEPT) listening = socket;
        ASSERT_NE(listening, platform::INVALID_SOCKET_HANDLE);
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(static_cast<int>(listening), reinterpret_cast<sockaddr*>(&a), &size);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        // Room for more than one event's worth on both sockets while nothing reads.
        const int room = 1 << 20;
        ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
        ASSERT_EQ(::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pollfd waiting{static_cast<int>(listening), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 3000), 1);
        session->socketEvent(listening, platform::FD_ACCEPT);
        Packet open = receive();
        ASSERT_EQ(open.type, sessions::SSH_MSG_PORT_OPEN);
        const uint32_t ours = get32(open.data, 0);
        Bytes confirm;
        put32(confirm, ours);
        put32(confirm, 7);
        send(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, confirm);
        // The forward's data has begun to flow: what follows is read as
        // forwarded data, not as the shell's.
        Bytes first;
        put32(first, ours);
        putString(first, "hello");
        send(sessions::SSH_MSG_CHANNEL_DATA, first);
        Bytes expected = "hello";

        Bytes wire;
        for (int p = 0; p < PACKETS; ++p) {
            Bytes data;
            put32(data, ours);
            const Bytes piece(PIECE, static_cast<char>('a' + p));
            putString(data, piece);
            wire += framed(sessions::SSH_MSG_CHANNEL_DATA, data);
            expected += piece;
        }
        writeAll(wire);
        for (int waited = 0;; ++waited) {
            int queued = 0;
            ASSERT_EQ(::ioctl(static_cast<int>(s), FIONREAD, &queued), 0);
            if (static_cast<size_t>(queued) >= wire.size()) break;
            ASSERT_LT(waited, 2000) << "the bytes did not arrive";
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 1);
        }
        auto take = [&](Bytes& got) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) return;
                got.append(buffer, static_cast<size_t>(n));
            }
        };
        fake.tickStep = c.msPerLook;
        EXPECT_EQ(session->socketEvent(s, platform::FD_READ), terminal::SocketResult::HANDLED);
        fake.tickStep = 0;
        Bytes got;
        take(got);
        EXPECT_EQ(got.size(), 5 + c.firstPackets * PIECE);
        EXPECT_EQ(session->forwards().buffered(ours), 0u) << "the local client took it all at once";
        // The next rounds go on where the first stopped.
        for (int round = 0; round < 20 && got.size() < expected.size(); ++round) {
            pollfd p{static_cast<int>(s), POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) session->socketEvent(s, platform::FD_READ);
            take(got);
        }
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes, in order";
        ::close(client);
    }
}

// A server that says why and closes, while the client's keys are still on
// their way: the send fails, and the reason waiting unread is what the user
// sees, not a reset.
TEST_F(ProtocolTest, DisconnectReasonBeforeAFailedSend) {
    for (bool inShell : {true, false}) {
        SCOPED_TRACE(inShell ? "in the shell" : "at the password");
        if (inShell) loginToShell();
        else answerUser(FAILURE);
        Bytes reason;
        putString(reason, "going down");
        writeAll(framed(DISCONNECT, reason));
        ::close(peer);
        peer = -1;
        // Keys (or keep-alives while the password is checked) meet the
        // closed connection; no socket event is handled in between, so the
        // DISCONNECT is still unread.
        if (!inShell) typeKeys("pw\r");
        for (int i = 0; i < 20 && session->connection().socket() != platform::INVALID_SOCKET_HANDLE; ++i) {
            if (inShell) typeKeys("x");
            else session->sendKeepalive();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(atPrompt());
        EXPECT_NE(flatScreen().find("Server closed the connection: going down"), std::string::npos) << screen();
        EXPECT_EQ(screen().find("Connection reset by peer"), std::string::npos);
        EXPECT_NE(log().find("con1: server disconnect: going down"), std::string::npos);
        EXPECT_NE(log().find(inShell ? "con1: ssh session test@127.0.0.1 closed"
                                     : "con1: connection to 127.0.0.1 closed before login"),
                  std::string::npos);
        typeKeys("\x0c");
    }
}

// The pty request is answered by SUCCESS or FAILURE; anything else (here the
// reply of a server that compresses without being asked) ends the session
// instead of being taken as a grant.
TEST_F(ProtocolTest, OnlySuccessOrFailureAnswersThePtyRequest) {
    struct Case {
        const char* name;
        uint8_t type;
        bool compressed;  // the server deflates from this reply on
        const char* error;
    } cases[] = {
        {"compressed unasked", SUCCESS, true, "unexpected reply 120 to the pty request"},
        {"output", STDOUT_DATA, false, "unexpected reply 17 to the pty request"},
        {"exit status", EXITSTATUS, false, "unexpected reply 20 to the pty request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reach(Step::PTY_REPLY);
        sessions::PacketCompression deflate(6);
        if (c.compressed) out.compression = &deflate;
        send(c.type, c.type == STDOUT_DATA ? Bytes("\0\0\0\2hi", 6) : Bytes(4, '\0'));
        out.compression = nullptr;
        EXPECT_TRUE(atPrompt());
        EXPECT_NE(screen().find(std::string("Protocol error: ") + c.error), std::string::npos) << screen();
        EXPECT_NE(log().find(std::string("con1: protocol error: ") + c.error + " - session closed"), std::string::npos);
        EXPECT_EQ(receive(200).type, 0) << "the shell was started";
        EXPECT_TRUE(clientClosed());
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

// In the shell a message type the client does not handle is logged once per
// type and session, and the session goes on.
TEST_F(ProtocolTest, IgnoredMessageTypesAreLoggedOncePerSession) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        reach(Step::SHELL);
        send(99, "");
        send(99, "abc");
        send(120, Bytes(7, 'z'));
        Bytes text;
        putString(text, "still here\r\n");
        send(STDOUT_DATA, text);
        EXPECT_NE(screen().find("still here"), std::string::npos);
        // This session's part of the log.
        const std::string mine = log().substr(log().rfind("con1: connect: trying"));
        EXPECT_EQ(occurrences(mine, "con1: ignored message type 99"), 1) << mine;
        EXPECT_EQ(occurrences(mine, "con1: ignored message type 120"), 1) << mine;
        session->forceDisconnect(true);
        ::close(peer);
        peer = -1;
    }
}

// Every step that waits for the server has the identification's 30 seconds
// (the main loop's timer, called here as it fires), also when the server
// stopped inside a packet; a prompt waits for the user without a limit.
TEST_F(ProtocolTest, EveryStepThatWaitsForTheServerHasThirtySeconds) {
    struct Case {
        const char* name;
        Step step;
        bool limited;
    } cases[] = {
        {"public key", Step::PUBLIC_KEY, true},
        {"host key question", Step::QUESTION, false},
        {"session key reply", Step::KEY_REPLY, true},
        {"login name", Step::LOGIN, false},
        {"user name reply", Step::USER_REPLY, true},
        {"password", Step::PASSWORD, false},
        {"password reply", Step::PASSWORD_REPLY, true},
        {"pty reply", Step::PTY_REPLY, true},
        {"shell", Step::SHELL, false},
    };
    const unsigned timer = sessions::TIMER_IDENT_BASE + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reach(c.step);
        if (!c.limited) {
            EXPECT_EQ(fake.timers.count(timer), 0u);
            session->setupTimeout();  // a late timer does nothing
            EXPECT_TRUE(session->busy());
            EXPECT_EQ(screen().find("No response"), std::string::npos);
            session->forceDisconnect(true);
        } else {
            ASSERT_EQ(fake.timers.count(timer), 1u);
            EXPECT_EQ(fake.timers[timer], 30000u);
            fake.timers.erase(timer);
            // Half a packet, then nothing.
            Bytes wire = framed(STDOUT_DATA, Bytes("\0\0\0\x10half of a packet", 20));
            sendRawAndDeliver(wire.substr(0, wire.size() / 2));
            EXPECT_TRUE(session->busy());
            session->setupTimeout();
            EXPECT_TRUE(atPrompt());
            EXPECT_NE(screen().find("\nNo response from the server within 30 seconds\n"), std::string::npos)
                << screen();
            EXPECT_NE(log().find("con1: no response from the server within 30 seconds - session closed"),
                      std::string::npos);
            EXPECT_TRUE(clientClosed());
        }
        EXPECT_EQ(fake.timers.count(timer), 0u);
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
    // A step waits for its own reply: the timer starts again with each.
    reach(Step::USER_REPLY);
    fake.timers.erase(timer);
    send(FAILURE, "");
    typeKeys("pw\r");
    EXPECT_EQ(fake.timers[timer], 30000u);
}

// Ctrl+C or Ctrl+D ends a set-up at once, in whatever step it is.
TEST_F(ProtocolTest, CtrlCEndsEverySetUpStep) {
    struct Case {
        const char* name;
        Step step;
        const char* keys;
        bool waitsForServer;
    } cases[] = {
        {"public key", Step::PUBLIC_KEY, "x\x03", true},        {"host key question", Step::QUESTION, "y\x03", false},
        {"session key reply", Step::KEY_REPLY, "\x04", true},   {"login name", Step::LOGIN, "bob\x03", false},
        {"user name reply", Step::USER_REPLY, "\x03", true},    {"password", Step::PASSWORD, "pw\x04", false},
        {"password reply", Step::PASSWORD_REPLY, "\x03", true}, {"pty reply", Step::PTY_REPLY, "ls\x03", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reach(c.step);
        typeKeys(c.keys);
        EXPECT_TRUE(atPrompt());
        const std::string mine = log().substr(log().rfind("con1: connect: trying"));
        EXPECT_NE(mine.find("con1: disconnect by user"), std::string::npos) << mine;
        EXPECT_EQ(screen().find("connect: Interrupted by user") != std::string::npos, c.waitsForServer) << screen();
        // The key is stored only once the question is answered.
        EXPECT_EQ(fake.registry.count(cacheEntry()), c.step == Step::PUBLIC_KEY || c.step == Step::QUESTION ? 0u : 1u);
        EXPECT_EQ(fake.timers.count(sessions::TIMER_IDENT_BASE + 1), 0u);
        EXPECT_TRUE(clientClosed());
        ::close(peer);
        peer = -1;
        typeKeys("\x0c");
    }
}

// "bits e n" of a key in decimal, as a known_hosts line holds it.
std::string decimalKeyLine(const RsaPair& key) {
    const auto dec = [](const Bytes& bytes) {
        BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                               nullptr);
        char* text = BN_bn2dec(bn);
        std::string out(text);
        OPENSSL_free(text);
        BN_free(bn);
        return out;
    };
    return std::to_string(key.bits) + " " + dec(key.exponent) + " " + dec(key.modulus);
}

TEST_F(ProtocolTest, KnownHostsFileAnswersForAKeyNotCached) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("dovrel-kh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string name = "[127.0.0.1]:" + std::to_string(port);
    const std::string listed = "other.example " + decimalKeyLine(serverKey768()) + "\n" + name + " " +
                               decimalKeyLine(hostKey1024()) + " root@peer\n";
    const std::string another = name + " " + decimalKeyLine(serverKey768()) + "\n";
    struct Case {
        const char* what;
        std::string line;  // the file's text
        bool unusableCache;
        sessions::ProtoState state;
    } cases[] = {
        {"listed", listed, false, sessions::ProtoState::SESSION_KEY_REPLY},
        {"another key", another, false, sessions::ProtoState::ASK_DIFFERENT},
        {"another port", "127.0.0.1 " + decimalKeyLine(hostKey1024()) + "\n", false,
         sessions::ProtoState::ASK_NOT_CACHED},
        // A cache that cannot be read is never written, whatever the file says.
        {"listed, cache unusable", listed, true, sessions::ProtoState::SESSION_KEY_REPLY},
        {"another key, cache unusable", another, true, sessions::ProtoState::ASK_DIFFERENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own per case, so that the log line names the case.
        const std::string file = (folder / ("known_hosts-" + std::to_string(&c - cases))).string();
        fake.registry.clear();
        fake.unusableKeys.clear();
        if (c.unusableCache) fake.unusableKeys["SshHostKeys"] = "SshHostKeys: Permission denied";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.line;
        std::snprintf(console::settings.knownHostsFile, sizeof console::settings.knownHostsFile, "%s", file.c_str());
        typeKeys("\x0c");
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        EXPECT_EQ(session->connection().state(), c.state);
        const std::string shown = flatScreen();
        const bool found = c.state == sessions::ProtoState::SESSION_KEY_REPLY;
        EXPECT_EQ(shown.find("Host key found in known_hosts") != std::string::npos, found) << shown;
        EXPECT_EQ(log().find("con1: host key for " + name + " found in " + file) != std::string::npos, found);
        if (c.state == sessions::ProtoState::ASK_DIFFERENT) {
            EXPECT_NE(shown.find("The other key is listed in " + file + "."), std::string::npos) << shown;
            typeKeys("yes\r");
            EXPECT_EQ(session->connection().state(), sessions::ProtoState::SESSION_KEY_REPLY);
        }
        // Keys found or accepted go into a usable cache; the file is left as it was.
        const bool stored = found || c.state == sessions::ProtoState::ASK_DIFFERENT;
        EXPECT_EQ(fake.registry.count(cacheEntry()), stored && !c.unusableCache ? 1u : 0u);
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.line);
        session->forceDisconnect(false);
        ::close(peer);
        peer = -1;
    }
    fake.unusableKeys.clear();
    std::filesystem::remove_all(folder);
}

TEST_F(ProtocolTest, StrictAndAcceptNewRefuseAChangedKeyShowingBothFingerprints) {
    crypto::KeyFingerprint cached;
    ASSERT_TRUE(crypto::keyTextFingerprint("0023/beef", cached));
    for (console::HostKeyCheck check : {console::HostKeyCheck::STRICT, console::HostKeyCheck::ACCEPT_NEW}) {
        SCOPED_TRACE(static_cast<int>(check));
        console::settings.hostKeyCheck = check;
        fake.registry[cacheEntry()] = platform::RegValue{platform::REG_SZ, "0023/beef"};
        typeKeys("\x0c");
        connect("test@");
        send(PUBLIC_KEY, publicKeyMessage(serverKey768(), hostKey1024()));
        EXPECT_TRUE(atPrompt());
        const std::string shown = flatScreen();
        EXPECT_NE(shown.find("Host 127.0.0.1, port " + std::to_string(port) + "Cached key: SHA256:" + cached.sha256 +
                             "Offered key: SHA256:"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("Host key verification failed."), std::string::npos) << shown;
        EXPECT_EQ(shown.find("(yes/no)"), std::string::npos) << shown;
        EXPECT_EQ(fake.registry[cacheEntry()].data, "0023/beef");
        ::close(peer);
        peer = -1;
    }
    console::settings.hostKeyCheck = console::HostKeyCheck::ASK;
}

}  // namespace

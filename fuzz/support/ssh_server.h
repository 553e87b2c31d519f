// The server side of a session console's connection, played by a fuzz
// target over a socket pair: it takes the place of the connect worker's
// result (a connected, identified socket), sends packets and raw bytes,
// lets the console read them as socket events, and reads back what the
// client sends.
//
// The canned public key message carries keys with the exponent 1, so the
// "encrypted" session key is its own PKCS #1 padding and the server recovers
// the session key without a private key. The same recovery is tried on any
// public key message an input sends; where it works, the server turns its
// cipher on with the client's, so inputs reach the encrypted states too.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sessions/packet.h"
#include "sessions/session_console.h"
#include "sessions/session_keys.h"
#include "support/world.h"

namespace fuzz {

struct ClientPacket {
    uint8_t type;
    std::string data;
};

class FakeServer final : private sessions::PacketSink {
public:
    explicit FakeServer(World& world, int console = 1);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // A fresh connection on the console through the connect command and the
    // stand-in worker, which runs the identification exchange on
    // `identification` (the server's line; the console takes the connection
    // only when the exchange succeeds). The user name is in the address or
    // the client asks for it.
    void attach(bool withUserName, const std::string& identification = "SSH-1.5-FuzzServer\n");
    // True while the console still holds this server's connection.
    bool attached() const;

    // One packet of `type` with `data`; a non-zero crcXor spoils the CRC,
    // a lengthOverride >= 0 replaces the length field.
    void sendPacket(uint8_t type, const std::string& data, uint32_t crcXor = 0, int64_t lengthOverride = -1);
    // Bytes exactly as given (after the cipher, if one is on).
    void sendRaw(const std::string& bytes);
    // The server closes its side; the client reads to the end of the stream.
    void close();
    // Keys typed on the console.
    void type(const std::string& keys);

    // The public key message with the exponent-1 keys.
    static std::string cannedPublicKey();
    // False for a public key message whose keys would keep the client's RSA
    // busy for long (an exponent above 64 bits, a modulus above 2048 bits):
    // correct, but too slow to fuzz. sendPacket drops such messages.
    static bool affordableKeys(const std::string& message);
    // Sends it, answers the host key question when one comes ("y") and
    // takes the session key: afterwards the cipher is on for both sides.
    // With `cached`, the host key is in the cache beforehand.
    void handshake(bool cached);

    // What the client sent since the last take.
    std::vector<ClientPacket> take();

    sessions::SessionConsole* session;
    World& world;
    bool cipherOn() const { return cipher != nullptr; }

private:
    bool packet(uint8_t type, const uint8_t* data, size_t length) override;
    void deliver(bool toEnd);
    void collect();
    void writeAll(const std::string& bytes);
    void sessionKey(const std::string& data);
    // Takes what the client sent from the socket into `incoming`.
    void drain();
    void startReader();
    void stopReader();

    int fd = -1;        // the server's end
    int clientFd = -1;  // the console's end (the console closes it)
    // The client's sends must never wait for the server to read (one thread
    // runs both sides, and a socket pair holds only a few hundred small
    // writes): a thread keeps reading the server's end into `incoming`.
    std::thread reader;
    std::atomic<bool> stopReading{false};
    int wake = -1;  // an eventfd that wakes the thread to stop
    std::mutex incomingLock;
    std::string incoming;
    bool closed = false;
    sessions::PacketLayer out, in;
    std::unique_ptr<sessions::SessionCipher> cipher;
    // The public key message the client took, for the session key recovery.
    std::string publicKey;
    // The keys are the canned ones: every client packet must decode.
    bool trusted = false;
    bool lost = false;  // the client's packets can no longer be decoded
    std::vector<ClientPacket> received;
    // Keys typed in the interactive state, expected back as STDIN_DATA.
    std::deque<std::string> expectedInput;
};

}  // namespace fuzz

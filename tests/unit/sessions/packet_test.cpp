// The packet layer: framing and padding, reassembly across chunks, dropped
// IGNORE and DEBUG packets, the bounds and the CRC check, and that the cipher
// covers exactly padding, type, data and CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "sessions/packet.h"
#include "unit/sessions/packet_collect.h"

namespace {

using sessions::PacketError;
using sessions::PacketLayer;

// Sends packets from one packet layer to another: the first frames them, the second takes the
// bytes through packetInput in chosen pieces and passes finished packets to a Collect sink, whose
// list is then checked. Padding comes from this shared counter in place of random bytes, so
// setting it back gives the same padding again. The sizes follow one layout: a 4-byte length, then
// padding, type, data and a 4-byte CRC, which together fill a multiple of 8 bytes. Some tests also
// read the layer's buffers and receive state directly.
uint8_t counter = 0;
uint8_t nextByte() { return ++counter; }

using sessionstest::Collect;

// Adds a running byte to every byte, continuing across calls (a stand-in
// with chaining state, so a wrong range or a restart shows).
class ToyCipher final : public sessions::PacketCipher {
public:
    void encrypt(uint8_t* b, size_t n) override {
        // Whole blocks of 8 are all a block cipher can take, so a call that included the length
        // field or left out the padding would show here.
        EXPECT_EQ(n % 8, 0u);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] + out++);
    }
    void decrypt(uint8_t* b, size_t n) override {
        EXPECT_EQ(n % 8, 0u);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] - in++);
    }
    // The two directions count separately from the same start, so one object can serve both the
    // sender and the receiver.
    uint8_t out = 7, in = 7;
};

std::string build(PacketLayer& layer, uint8_t type, const std::string& data) {
    return sessionstest::framedBy(layer, type, data, nextByte);
}

using sessionstest::be32;

// This form starts from zero and does not invert the result, so it differs from the common CRC-32
// of "abc", 0x352441C2.
TEST(PacketCrc, SshForm) { EXPECT_EQ(crypto::crc32(reinterpret_cast<const uint8_t*>("abc"), 3), 0xCA6598D0u); }

TEST(PacketBuild, LengthPaddingTypeAndCrc) {
    struct Case {
        size_t dataLength;
        uint32_t length;
        size_t padding;
    } cases[] = {{3, 8, 8}, {0, 5, 3}, {4, 9, 7}, {11, 16, 8}, {12, 17, 7}};
    // The length counts type, data and CRC but not the padding, so it is the data plus 5. The
    // padding is 8 - length % 8: 12 bytes of data give length 17 and 7 bytes, while 3 give length
    // 8 and a full 8, not none.
    for (const Case& c : cases) {
        PacketLayer layer;
        std::string data(c.dataLength, 'd');
        std::string wire = build(layer, 0x42, data);
        ASSERT_EQ(wire.size(), 4 + c.padding + c.length) << c.dataLength;
        EXPECT_EQ(be32(wire, 0), c.length);
        EXPECT_EQ((wire.size() - 4) % 8, 0u);
        EXPECT_EQ(static_cast<uint8_t>(wire[4 + c.padding]), 0x42);
        EXPECT_EQ(wire.substr(5 + c.padding, c.dataLength), data);
        // The CRC starts at the padding and leaves out the length field in front of it.
        uint32_t crc = crypto::crc32(reinterpret_cast<const uint8_t*>(wire.data() + 4),
                                     static_cast<uint32_t>(c.padding + 1 + c.dataLength));
        EXPECT_EQ(be32(wire, wire.size() - 4), crc);
    }
}

TEST(PacketBuild, OnlyAnExactlyFilledPacketLeaves) {
    // A hand-summed length that is off by one either way must not send the
    // stale bytes of an earlier, larger packet, nor cut the data short.
    struct Case {
        const char* what;
        uint32_t announced;
        std::string written;
        bool sent;
    } cases[] = {
        {"exactly filled", 8, std::string("\0\0\0\4abcd", 8), true},
        {"one byte short", 8, std::string("\0\0\0\4abc", 7), false},
        {"one byte over", 8, std::string("\0\0\0\4abcde", 9), false},
        {"nothing written", 4, "", false},
        {"empty packet", 0, "", true},
    };
    for (const Case& c : cases) {
        PacketLayer layer;
        build(layer, 16, std::string(64, 's'));  // leaves old bytes in the buffer
        sessions::WireWriter w = layer.beginPacket(16, c.announced);
        w.bytes(c.written.data(), c.written.size());
        sessions::ByteSpan s = layer.finishPacket(w, nextByte);
        // A refused packet comes back with a null pointer and size 0. An empty one does not, since
        // it still has its type and CRC.
        EXPECT_EQ(s.data != nullptr, c.sent) << c.what;
        EXPECT_EQ(s.size != 0, c.sent) << c.what;
    }
}

TEST(PacketInput, SplitChunksAndSeveralPacketsInOne) {
    PacketLayer tx;
    std::string a = build(tx, 17, "first");
    std::string b = build(tx, 18, std::string(300, 'x'));
    std::string c = build(tx, 20, "third");

    // Length field split 2 + 2, body in three pieces.
    PacketLayer rx;
    Collect sink;
    // The frame has 4 + 6 + 10 = 20 bytes, cut into 2, 2, 3, 1 and 12, so both the length field
    // and the padding arrive in parts.
    const std::string pieces[] = {a.substr(0, 2), a.substr(2, 2), a.substr(4, 3), a.substr(7, 1), a.substr(8)};
    for (const std::string& p : pieces)
        EXPECT_EQ(rx.packetInput(reinterpret_cast<const uint8_t*>(p.data()), p.size(), sink), PacketError::NONE);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].type, 17);
    EXPECT_EQ(sink.got[0].data, "first");

    // The end of one, a whole second and the first byte of a third.
    sink.got.clear();
    std::string all = a + b + c;
    // The first cut holds back three bytes of the first packet's CRC; the second lets in one byte
    // of the third packet's length.
    size_t cut1 = a.size() - 3, cut2 = a.size() + b.size() + 1;
    std::string one = all.substr(0, cut1), two = all.substr(cut1, cut2 - cut1), three = all.substr(cut2);
    rx.packetInput(reinterpret_cast<const uint8_t*>(one.data()), one.size(), sink);
    EXPECT_TRUE(sink.got.empty());
    rx.packetInput(reinterpret_cast<const uint8_t*>(two.data()), two.size(), sink);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[1].data, std::string(300, 'x'));
    // One length byte has been read already, so the layer is inside the field and not at the start
    // of a packet.
    EXPECT_EQ(rx.rxState, sessions::RxState::LENGTH);
    rx.packetInput(reinterpret_cast<const uint8_t*>(three.data()), three.size(), sink);
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[2].type, 20);
}

TEST(PacketInput, IgnoreAndDebugNeverArrive) {
    PacketLayer tx, rx;
    // Each dropped packet stands before one that must arrive, so losing the place after a drop
    // would lose 14 or 15 as well.
    std::string wire = build(tx, sessions::SSH_MSG_IGNORE, std::string(4, '\0')) + build(tx, 14, "") +
                       build(tx, sessions::SSH_MSG_DEBUG, std::string("\0\0\0\2hi", 6)) + build(tx, 15, "");
    Collect sink;
    rx.packetInput(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), sink);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].type, 14);
    EXPECT_EQ(sink.got[1].type, 15);
}

TEST(PacketInput, SinkEndingTheSessionDropsTheRest) {
    PacketLayer tx, rx;
    std::string wire = build(tx, 14, "") + build(tx, 15, "");
    Collect sink;
    sink.keepGoing = false;
    rx.packetInput(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), sink);
    // The sink records a packet before it answers, so the first one counts. The second is complete
    // in the same chunk and still not delivered.
    EXPECT_EQ(sink.got.size(), 1u);
}

TEST(PacketInput, RefusedLengthsAndCrc) {
    struct Case {
        std::string bytes;
        PacketError error;
    } cases[] = {
        {std::string("\0\0\0\4", 4), PacketError::BAD_LENGTH},
        {std::string("\0\0\0\0", 4), PacketError::BAD_LENGTH},
        {std::string("\0\x04\0\x01", 4), PacketError::BAD_LENGTH},  // 262145
        {std::string("\x40\0\0\0", 4), PacketError::BAD_LENGTH},
    };
    for (const Case& c : cases) {
        // The four length bytes alone are enough for a refusal. The smallest valid length is 5,
        // type and CRC without data, so 4 is one too few, and 262145 is one above the largest.
        PacketLayer rx;
        Collect sink;
        EXPECT_EQ(rx.packetInput(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), sink), c.error);
        EXPECT_TRUE(rx.rxBuffer.size() < 1000) << "allocated before the check";
    }
    PacketLayer tx, rx;
    std::string wire = build(tx, 17, "data");
    // The last four bytes are the CRC, so the sixth from the end is the 't' of "data".
    wire[wire.size() - 6] ^= 1;  // a data bit: the CRC no longer matches
    Collect sink;
    EXPECT_EQ(rx.packetInput(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), sink), PacketError::BAD_CRC);
    EXPECT_TRUE(sink.got.empty());

    // The largest length allowed is taken.
    PacketLayer big;
    std::string head("\0\x04\0\0", 4);
    // Only the length is given, so NONE with the state BODY means it was accepted and the layer
    // waits for the rest.
    EXPECT_EQ(big.packetInput(reinterpret_cast<const uint8_t*>(head.data()), 4, sink), PacketError::NONE);
    EXPECT_EQ(big.rxState, sessions::RxState::BODY);
}

TEST(PacketCipherRange, LengthInTheClearRestEncrypted) {
    PacketLayer plain, tx, rx;
    ToyCipher cipher;
    tx.cipher = &cipher;
    rx.cipher = &cipher;
    counter = 0;
    std::string clear = build(plain, 16, "secret");
    // Starting the counter again gives both frames the same padding, so any difference between
    // them comes from the cipher.
    counter = 0;
    std::string sealed = build(tx, 16, "secret");
    ASSERT_EQ(clear.size(), sealed.size());
    EXPECT_EQ(clear.substr(0, 4), sealed.substr(0, 4));
    EXPECT_NE(clear.substr(4), sealed.substr(4));
    std::string second = build(tx, 17, "more");
    Collect sink;
    std::string both = sealed + second;
    // The cipher's running byte carries on from the first packet into the second. Both come out
    // right only if the receiver deciphers the same bytes in the same order as the sender
    // enciphered them, each once.
    EXPECT_EQ(rx.packetInput(reinterpret_cast<const uint8_t*>(both.data()), both.size(), sink), PacketError::NONE);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].data, "secret");
    EXPECT_EQ(sink.got[1].data, "more");
}

TEST(PacketBuffers, GrowOnlyAndWipedOnReset) {
    PacketLayer layer;
    build(layer, 16, std::string(100, 'a'));
    size_t big = layer.txBuffer.size();
    build(layer, 16, "b");
    // The small packet reuses the larger buffer, so bytes of the old one can lie behind it. That
    // is why finishPacket must refuse a packet that is not exactly filled.
    EXPECT_EQ(layer.txBuffer.size(), big);
    layer.reset();
    EXPECT_TRUE(layer.txBuffer.empty());
    EXPECT_TRUE(layer.rxBuffer.empty());
    EXPECT_EQ(layer.rxState, sessions::RxState::PACKET_START);
}

}  // namespace

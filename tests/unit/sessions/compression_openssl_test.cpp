// Compressed packets: our packet layer against zlib driven directly (one
// stream per direction, each packet a partial flush), the length, padding
// and CRC over the compressed bytes, the cipher still on top, and the
// inflate bound that a small packet must not get past.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "sessions/compression.h"
#include "sessions/packet.h"
#include "unit/sessions/packet_collect.h"

namespace {

using sessions::PacketError;
using sessions::PacketLayer;

uint8_t nextByte() { return 0x5A; }

using sessionstest::Collect;

std::string send(PacketLayer& layer, uint8_t type, const std::string& data) {
    return sessionstest::framedBy(layer, type, data, nextByte);
}

using sessionstest::be32;

// A packet as a peer with its own zlib stream frames it.
std::string peerPacket(z_stream& z, uint8_t type, const std::string& data) {
    std::string plain = std::string(1, char(type)) + data;
    std::string packed(plain.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(plain.data());
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = uInt(packed.size());
    EXPECT_EQ(deflate(&z, Z_PARTIAL_FLUSH), Z_OK);
    packed.resize(packed.size() - z.avail_out);
    const uint32_t length = uint32_t(packed.size()) + 4;
    const uint32_t padding = 8 - length % 8;
    std::string body = std::string(padding, '\0') + packed;
    const uint32_t crc = crypto::crc32(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()));
    std::string out;
    for (uint32_t v : {length})
        for (int s = 24; s >= 0; s -= 8) out += char(v >> s);
    out += body;
    for (int s = 24; s >= 0; s -= 8) out += char(crc >> s);
    return out;
}

TEST(Compression, OurPacketsInflateWithZlibAndCarryCompressedLengths) {
    sessions::PacketCompression ours(6);
    PacketLayer layer;
    layer.compression = &ours;
    z_stream inflater{};
    ASSERT_EQ(inflateInit(&inflater), Z_OK);
    const std::string messages[] = {"", "short", std::string(100000, 'a'), "after the long one"};
    uint8_t type = 16;
    for (const std::string& message : messages) {
        const std::string wire = send(layer, type, message);
        const uint32_t length = be32(wire, 0);
        const uint32_t padding = 8 - length % 8;
        ASSERT_EQ(wire.size(), 4 + padding + length);
        const std::string body = wire.substr(4, padding + length - 4);
        EXPECT_EQ(crypto::crc32(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size())),
                  be32(wire, wire.size() - 4));
        // The peer's inflater takes each packet whole, with nothing left over.
        std::string packed = body.substr(padding);
        std::string plain(message.size() + 16, '\0');
        inflater.next_in = reinterpret_cast<Bytef*>(packed.data());
        inflater.avail_in = uInt(packed.size());
        inflater.next_out = reinterpret_cast<Bytef*>(plain.data());
        inflater.avail_out = uInt(plain.size());
        ASSERT_EQ(inflate(&inflater, Z_SYNC_FLUSH), Z_OK);
        EXPECT_EQ(inflater.avail_in, 0u);
        plain.resize(plain.size() - inflater.avail_out);
        EXPECT_EQ(plain, std::string(1, char(type)) + message);
        if (message.size() > 1000) {
            EXPECT_LT(length, 1000u) << "a long run compresses";
        }
        ++type;
    }
    inflateEnd(&inflater);
}

TEST(Compression, PeerPacketsInflateAcrossChunksAndTheBoundHolds) {
    sessions::PacketCompression ours(6);
    PacketLayer layer;
    layer.compression = &ours;
    z_stream deflater{};
    ASSERT_EQ(deflateInit(&deflater, 9), Z_OK);
    // One statement each: the stream's packets must be made in order.
    std::string stream = peerPacket(deflater, 17, "hello");
    stream += peerPacket(deflater, 17, std::string(262143, 'z'));
    stream += peerPacket(deflater, 18, "hello again");
    Collect sink;
    // One byte at a time: the inflater must not care how packets are cut.
    for (char c : stream) {
        const uint8_t b = uint8_t(c);
        ASSERT_EQ(layer.packetInput(&b, 1, sink), PacketError::NONE);
    }
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[0].data, "hello");
    EXPECT_EQ(sink.got[1].data.size(), 262143u);  // type + data = exactly the bound
    EXPECT_EQ(sink.got[2].type, 18);
    EXPECT_EQ(sink.got[2].data, "hello again");

    // One byte past the bound, from a packet of a few hundred bytes.
    const std::string bomb = peerPacket(deflater, 17, std::string(262144, 'z'));
    EXPECT_LT(bomb.size(), 2000u);
    EXPECT_EQ(layer.packetInput(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), sink),
              PacketError::INFLATE_TOO_LARGE);
    deflateEnd(&deflater);

    // Bytes that are no deflate stream at all.
    sessions::PacketCompression fresh(6);
    PacketLayer other;
    other.compression = &fresh;
    std::string junk = std::string("\0\0\0\x0c", 4) + std::string(4, '\0') + std::string(8, '\xff');
    const uint32_t crc = crypto::crc32(reinterpret_cast<const uint8_t*>(junk.data() + 4), 12);
    for (int s = 24; s >= 0; s -= 8) junk += char(crc >> s);
    EXPECT_EQ(other.packetInput(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), sink),
              PacketError::BAD_COMPRESSED);
}

TEST(Compression, BothDirectionsOfTwoLayersTalkToEachOther) {
    sessions::PacketCompression a(1), b(9);
    PacketLayer left, right;
    left.compression = &a;
    right.compression = &b;
    Collect atRight, atLeft;
    for (int i = 0; i < 50; ++i) {
        const std::string text = "line " + std::to_string(i) + std::string(size_t(i) * 37, char('a' + i % 26));
        const std::string one = send(left, 16, text);
        ASSERT_EQ(right.packetInput(reinterpret_cast<const uint8_t*>(one.data()), one.size(), atRight),
                  PacketError::NONE);
        const std::string two = send(right, 17, text + "!");
        ASSERT_EQ(left.packetInput(reinterpret_cast<const uint8_t*>(two.data()), two.size(), atLeft),
                  PacketError::NONE);
    }
    ASSERT_EQ(atRight.got.size(), 50u);
    ASSERT_EQ(atLeft.got.size(), 50u);
    EXPECT_EQ(atLeft.got[49].data, "line 49" + std::string(49 * 37, char('a' + 49 % 26)) + "!");
}

}  // namespace

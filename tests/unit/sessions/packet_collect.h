// The packet sink of the packet layer's tests: it keeps the type and data of
// every packet it is given, and answers `keepGoing` (a sink that reports the
// session gone when a test clears it); and the framing helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/byte_order.h"
#include "sessions/packet.h"

namespace sessionstest {

struct Received {
    uint8_t type = 0;
    std::string data;
};

class Collect final : public sessions::PacketSink {
public:
    bool packet(uint8_t type, const uint8_t* data, size_t length) override {
        got.push_back({type, std::string(reinterpret_cast<const char*>(data), length)});
        return keepGoing;
    }
    std::vector<Received> got;
    bool keepGoing = true;
};

// The bytes of one packet as the layer frames it, padding from `randomByte`.
inline std::string framedBy(sessions::PacketLayer& layer, uint8_t type, const std::string& data,
                            uint8_t (*randomByte)()) {
    sessions::WireWriter w = layer.beginPacket(type, static_cast<uint32_t>(data.size()));
    w.bytes(data.data(), data.size());
    sessions::ByteSpan s = layer.finishPacket(w, randomByte);
    return std::string(reinterpret_cast<const char*>(s.data), s.size);
}

// The big-endian 32-bit number at byte `at` of `s`.
inline uint32_t be32(const std::string& s, size_t at) {
    return crypto::loadBig32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

}  // namespace sessionstest

// The packet sink of the packet layer's tests: it keeps the type and data of
// every packet it is given, and answers `keepGoing` (a sink that reports the
// session gone when a test clears it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace sessionstest

// Packet compression of SSH-1 (REQUEST_COMPRESSION): one zlib stream per
// direction for the whole connection. Each outgoing packet's type and data
// are deflated and flushed with Z_PARTIAL_FLUSH, so the packet carries
// everything needed to inflate it; each incoming packet is inflated within a
// bound, so a small packet cannot make us allocate without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sessions {

class PacketCompression {
public:
    // Both streams, deflating at `level` (1-9). Aborts the process if zlib
    // cannot allocate its state.
    explicit PacketCompression(int level);
    ~PacketCompression();
    PacketCompression(const PacketCompression&) = delete;
    PacketCompression& operator=(const PacketCompression&) = delete;

    // Deflates `length` bytes into `out` (replacing its contents). False
    // only on a zlib failure.
    bool compress(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    enum class Inflated { OK, TOO_LARGE, CORRUPT };
    // Inflates one packet's bytes into `out` (replacing its contents), at
    // most `limit` bytes: TOO_LARGE beyond that, CORRUPT when zlib refuses
    // the stream.
    Inflated decompress(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out);

    // Bytes in and out of each direction, for the session's figures.
    uint64_t deflatedIn = 0, deflatedOut = 0, inflatedIn = 0, inflatedOut = 0;

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};

}  // namespace sessions

/*
 * Keeps two zlib streams alive between calls, so each packet is coded against the history of the
 * packets before it in the same direction. Packets must therefore pass through in connection
 * order, with none skipped or repeated. Both directions loop in the same way: give zlib room, note
 * what it produced, and stop once the input is used up with room left over. The byte counters grow
 * only when a call succeeds.
 */
#include "sessions/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"

namespace sessions {

namespace {

constexpr size_t CHUNK = 16384;

// Must run before the vector is shrunk: afterwards these bytes would still lie in its memory but
// outside its size.
void wipeTail(std::vector<uint8_t>& buffer, size_t from) {
    if (buffer.size() > from) crypto::secureWipe(buffer.data() + from, buffer.size() - from);
}

}  // namespace

struct PacketCompression::Streams {
    z_stream deflater{};
    z_stream inflater{};
};

PacketCompression::PacketCompression(int level) : streams_(std::make_unique<Streams>()) {
    if (level < 1 || level > 9) level = 6;
    if (deflateInit(&streams_->deflater, level) != Z_OK || inflateInit(&streams_->inflater) != Z_OK) std::abort();
}

PacketCompression::~PacketCompression() {
    deflateEnd(&streams_->deflater);
    inflateEnd(&streams_->inflater);
}

bool PacketCompression::compress(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    z_stream& z = streams_->deflater;
    out.resize(deflateBound(&z, uLong(length)) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(length);
    size_t produced = 0;
    for (;;) {
        if (out.size() - produced < 64) out.resize(out.size() + CHUNK);
        z.next_out = out.data() + produced;
        z.avail_out = uInt(out.size() - produced);
        const int r = deflate(&z, Z_PARTIAL_FLUSH);
        produced = out.size() - z.avail_out;
        // Z_BUF_ERROR is no failure here: it comes when the round before filled the buffer exactly
        // and nothing was left to flush.
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        // Done once all input is taken and zlib left room unused.
        if (z.avail_in == 0 && z.avail_out > 0) break;
    }
    wipeTail(out, produced);
    out.resize(produced);
    deflatedIn += length;
    deflatedOut += produced;
    return true;
}

PacketCompression::Inflated PacketCompression::decompress(const uint8_t* data, size_t length, size_t limit,
                                                          std::vector<uint8_t>& out) {
    z_stream& z = streams_->inflater;
    out.clear();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(length);
    size_t produced = 0;
    for (;;) {
        // One byte more than the bound shows that the bound was passed.
        const size_t room = std::min(limit + 1 - produced, CHUNK);
        // With a limit of 100 the first room is 101: a packet of 100 bytes leaves one unused and
        // passes, while a longer one fills all 101 and is TOO_LARGE.
        out.resize(produced + room);
        z.next_out = out.data() + produced;
        z.avail_out = uInt(room);
        const int r = inflate(&z, Z_PARTIAL_FLUSH);
        produced += room - z.avail_out;
        out.resize(produced);
        if (produced > limit) return Inflated::TOO_LARGE;
        if (r == Z_BUF_ERROR) break;  // no progress possible: all input used
        // Z_STREAM_END lands here too, since the stream has to last as long as the connection.
        if (r != Z_OK) return Inflated::CORRUPT;
        if (z.avail_in == 0 && z.avail_out > 0) break;
    }
    inflatedIn += length;
    inflatedOut += produced;
    return Inflated::OK;
}

}  // namespace sessions

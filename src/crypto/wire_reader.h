// Reading and writing SSH-1 wire data within fixed bounds.
//
// WireReader is the only way received bytes are taken apart: every getter
// checks the bytes left before it consumes anything, and a failed read
// leaves the reader failed, so a parser can read a whole message and test
// ok() once. Integers are big-endian; a string is a u32 length and its
// bytes; a multiple-precision integer is a u16 bit count and
// (bits + 7) / 8 bytes, most significant first.
//
// WireWriter fills a data area of a known size the same way; complete()
// tells whether it was filled exactly.
//
// The reader lives here, beneath both the packet layer and the RSA key
// parser, so that received bytes have one reader; big-endian words go
// through byte_order.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/byte_order.h"

namespace crypto {

// A run of received bytes inside a message.
struct ByteSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool u8(uint8_t& value) {
        if (!take(1)) return false;
        value = data_[pos_ - 1];
        return true;
    }

    [[nodiscard]] bool u16(uint16_t& value) {
        if (!take(2)) return false;
        value = loadBig16(data_ + pos_ - 2);
        return true;
    }

    [[nodiscard]] bool u32(uint32_t& value) {
        if (!take(4)) return false;
        value = loadBig32(data_ + pos_ - 4);
        return true;
    }

    // `count` raw bytes.
    [[nodiscard]] bool bytes(size_t count, ByteSpan& out) {
        if (!take(count)) return false;
        out = {data_ + pos_ - count, count};
        return true;
    }

    // A u32-length string; the length is checked against the bytes left
    // before anything is consumed.
    [[nodiscard]] bool string(ByteSpan& out) {
        size_t start = pos_;
        uint32_t length = 0;
        if (!u32(length) || !bytes(length, out)) {
            pos_ = start;
            failed_ = true;
            return false;
        }
        return true;
    }

    // A multiple-precision integer: `bits` is its bit count, `out` its value
    // bytes.
    [[nodiscard]] bool mpint(uint16_t& bits, ByteSpan& out) {
        size_t start = pos_;
        if (!u16(bits) || !bytes((size_t{bits} + 7) / 8, out)) {
            pos_ = start;
            failed_ = true;
            return false;
        }
        return true;
    }

    [[nodiscard]] bool atEnd() const { return pos_ == size_; }
    [[nodiscard]] bool ok() const { return !failed_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

private:
    bool take(size_t count) {
        if (failed_ || count > size_ - pos_) {
            failed_ = true;
            return false;
        }
        pos_ += count;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class WireWriter {
public:
    WireWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}

    void u8(uint8_t value) {
        if (room(1)) data_[pos_++] = value;
    }
    void u16(uint16_t value) {
        if (!room(2)) return;
        storeBig16(data_ + pos_, value);
        pos_ += 2;
    }
    void u32(uint32_t value) {
        if (!room(4)) return;
        storeBig32(data_ + pos_, value);
        pos_ += 4;
    }
    void bytes(const void* source, size_t count) {
        if (!room(count)) return;
        if (count) std::memcpy(data_ + pos_, source, count);
        pos_ += count;
    }
    void string(const void* source, size_t count) {
        u32(static_cast<uint32_t>(count));
        bytes(source, count);
    }

    // True when every write fitted and the area is exactly full.
    [[nodiscard]] bool complete() const { return !failed_ && pos_ == size_; }
    [[nodiscard]] bool ok() const { return !failed_; }

private:
    bool room(size_t count) {
        if (failed_ || count > size_ - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }

    uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace crypto

// A check of received ciphertext against the CRC-32 compensation attack on
// SSH-1: an attacker who inserts chosen blocks into a CBC stream can make the
// weak CRC of the packet still match, and such a packet always holds two
// equal ciphertext blocks, or a block equal to the chaining value that came
// before it. An honest packet of n blocks repeats one with a probability of
// about n^2 / 2^65, below 2^-35 for the largest packet SSH-1 allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sessions {

constexpr size_t ATTACK_BLOCK = 8;

// The open-addressing hash table the check reuses from packet to packet,
// so that a steady stream of packets does not allocate.
struct CipherBlockTable {
    std::vector<uint16_t> slots;
    uint16_t generation = 0;  // of the marks in use (attack_detector.cpp)
};

// Tells whether any two of the `length / 8` ciphertext blocks at `blocks`
// are equal, or any of them equals `chain` (the 8 bytes that chain into
// the first block: the last ciphertext block before it, zero after keying).
// One pass over the blocks with a hash table of at least eight times their
// count. `length` is a multiple of 8, at most MAX_PACKET_LENGTH + 8. Blocks
// made to pile up in one place of the table also count as repeated (true).
bool repeatsCipherBlock(const uint8_t* blocks, size_t length, const uint8_t chain[ATTACK_BLOCK],
                        CipherBlockTable& table);

// The check as the receive path runs it on every encrypted packet: it
// carries the chaining value from one packet to the next (the last
// ciphertext block, as received) and counts the packets it has seen, so a
// refused one can be named.
struct AttackDetector {
    uint8_t chain[ATTACK_BLOCK] = {};
    uint32_t packets = 0;  // encrypted packets checked, the refused one included
    CipherBlockTable table;

    // True when the packet's ciphertext `body` (`length` bytes, whole
    // blocks, at least one) repeats a block; otherwise its last block becomes
    // the chaining value for the next packet.
    bool refuses(const uint8_t* body, size_t length);
    // Back to a fresh connection: zero chaining value, no packets, table freed.
    void reset();
};

}  // namespace sessions

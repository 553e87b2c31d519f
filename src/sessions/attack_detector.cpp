#include "sessions/attack_detector.h"

#include <cstring>

namespace sessions {

namespace {

uint64_t blockAt(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A slot holds 0 (empty) or the number of the block that took it: 1 for the
// chaining value, 2 + i for block i (a packet has at most 32769 blocks).
// The table is cleared for each packet, which costs less than it saves: two
// bytes a slot keep even a table for the largest packet within the second
// level cache, and a slot of 16 bits needs no generation mark to tell old
// entries apart.
//
// The table has at least SLOTS_PER_BLOCK slots per block, so the first slot
// looked at is nearly always empty: the branch on a taken slot, which the
// processor cannot predict, is what the check costs beyond its loads and
// stores.
constexpr size_t SLOTS_PER_BLOCK = 8;
// Ciphertext is spread evenly, so a probe run this long means blocks made to
// collide in the table, whose probing would otherwise take time quadratic in
// the packet: it counts as an attack. An honest packet meets one with a
// probability far below that of a repeated block.
constexpr unsigned PROBE_LIMIT = 512;
constexpr size_t MAX_BLOCKS = 0xFFFF - 2;  // the largest number a slot holds is 0xFFFF

}  // namespace

bool repeatsCipherBlock(const uint8_t* blocks, size_t length, const uint8_t chain[ATTACK_BLOCK],
                        CipherBlockTable& table) {
    const size_t count = length / ATTACK_BLOCK;
    if (count == 0) return false;
    if (count > MAX_BLOCKS) return true;  // larger than any packet: no number fits
    unsigned bits = 4;
    while ((size_t{1} << bits) < SLOTS_PER_BLOCK * (count + 1)) ++bits;
    const size_t size = size_t{1} << bits;
    const size_t mask = size - 1;
    const unsigned shift = 64 - bits;
    if (table.slots.size() < size) table.slots.resize(size);
    uint16_t* slots = table.slots.data();
    std::memset(slots, 0, size * sizeof *slots);

    const uint64_t first = blockAt(chain);
    auto valueOf = [&](uint32_t number) { return number == 1 ? first : blockAt(blocks + (number - 2) * ATTACK_BLOCK); };
    // Enters the block numbered `number`; true when an equal one is in.
    auto enter = [&](uint64_t block, uint32_t number) {
        // Multiply-shift: the product's top bits depend on every bit of the block.
        size_t slot = static_cast<size_t>((block * 0x9E3779B97F4A7C15ull) >> shift);
        for (unsigned probe = 0;; ++probe) {
            const uint32_t held = slots[slot];
            if (held == 0) {
                slots[slot] = static_cast<uint16_t>(number);
                return false;
            }
            if (valueOf(held) == block || probe == PROBE_LIMIT) return true;
            slot = (slot + 1) & mask;
        }
    };
    if (enter(first, 1)) return true;
    const uint8_t* p = blocks;
    for (uint32_t number = 2; number <= count + 1; ++number, p += ATTACK_BLOCK)
        if (enter(blockAt(p), number)) return true;
    return false;
}

bool AttackDetector::refuses(const uint8_t* body, size_t length) {
    ++packets;
    if (repeatsCipherBlock(body, length, chain, table)) return true;
    std::memcpy(chain, body + length - ATTACK_BLOCK, ATTACK_BLOCK);
    return false;
}

void AttackDetector::reset() {
    std::memset(chain, 0, sizeof chain);
    packets = 0;
    std::vector<uint16_t>().swap(table.slots);
}

}  // namespace sessions

#include "sessions/attack_detector.h"

#include <cstring>

namespace sessions {

namespace {

uint64_t blockAt(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A slot of the table holds the number of the block that took it: 1 for the
// chaining value, 2 + i for block i (a packet has at most 32769 blocks).
// Two bytes a slot keep even the table of the largest packet within the
// second level cache. A packet of up to SMALL_NUMBERS - 1 numbers (32 KiB,
// more than servers send in one packet) keeps its numbers in the low
// NUMBER_BITS bits and a generation in the rest, so the table needs clearing
// only once per GENERATIONS packets; a larger one uses all 16 bits.
//
// The table has at least SLOTS_PER_BLOCK slots per block, so the first slot
// looked at is nearly always free: the branch on a taken slot, which the
// processor cannot predict, is what the check costs beyond its loads and
// stores.
constexpr size_t SLOTS_PER_BLOCK = 8;
constexpr unsigned NUMBER_BITS = 12;
constexpr uint32_t SMALL_NUMBERS = 1u << NUMBER_BITS;
constexpr uint16_t GENERATIONS = (1u << (16 - NUMBER_BITS)) - 1;  // 1..15; 0 is never current
// Ciphertext is spread evenly, so a probe run this long means blocks made to
// collide in the table, whose probing would otherwise take time quadratic in
// the packet: it counts as an attack. An honest packet meets one with a
// probability far below that of a repeated block.
constexpr unsigned PROBE_LIMIT = 512;
constexpr size_t MAX_BLOCKS = 0xFFFF - 2;  // the largest number a slot holds is 0xFFFF

// One pass over the chaining value and the blocks. A slot is taken when
// `taken(held)`; `mark(number)` is what a block leaves in it and
// `number(held)` reads it back.
template <typename Taken, typename Mark, typename Number>
bool enterAll(const uint8_t* blocks, size_t count, const uint8_t chain[ATTACK_BLOCK], uint16_t* slots, size_t mask,
              unsigned shift, Taken taken, Mark mark, Number number) {
    const uint64_t first = blockAt(chain);
    auto valueOf = [&](uint32_t n) { return n == 1 ? first : blockAt(blocks + (n - 2) * ATTACK_BLOCK); };
    // Enters the block numbered `n`; true when an equal one is in.
    auto enter = [&](uint64_t block, uint32_t n) {
        // Multiply-shift: the product's top bits depend on every bit of the block.
        size_t slot = static_cast<size_t>((block * 0x9E3779B97F4A7C15ull) >> shift);
        for (unsigned probe = 0;; ++probe) {
            const uint32_t held = slots[slot];
            if (!taken(held)) {
                slots[slot] = mark(n);
                return false;
            }
            if (valueOf(number(held)) == block || probe == PROBE_LIMIT) return true;
            slot = (slot + 1) & mask;
        }
    };
    if (enter(first, 1)) return true;
    const uint8_t* p = blocks;
    for (uint32_t n = 2; n <= count + 1; ++n, p += ATTACK_BLOCK)
        if (enter(blockAt(p), n)) return true;
    return false;
}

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
    if (table.slots.size() < size) {
        // New slots are zero, the old ones are cleared: a fresh start.
        table.slots.assign(size, 0);
        table.generation = 0;
    }
    uint16_t* slots = table.slots.data();
    if (count + 1 >= SMALL_NUMBERS) {
        // Whole numbers: the table is cleared before them, and again before
        // the next small packet, since they would pass for its marks.
        std::memset(slots, 0, size * sizeof *slots);
        table.generation = GENERATIONS;
        return enterAll(
            blocks, count, chain, slots, mask, shift, [](uint32_t held) { return held != 0; },
            [](uint32_t n) { return static_cast<uint16_t>(n); }, [](uint32_t held) { return held; });
    }
    if (table.generation >= GENERATIONS) {
        std::fill(table.slots.begin(), table.slots.end(), uint16_t{0});
        table.generation = 0;
    }
    const uint32_t generation = ++table.generation;
    return enterAll(
        blocks, count, chain, slots, mask, shift,
        [generation](uint32_t held) { return (held >> NUMBER_BITS) == generation; },
        [generation](uint32_t n) { return static_cast<uint16_t>(generation << NUMBER_BITS | n); },
        [](uint32_t held) { return held & (SMALL_NUMBERS - 1); });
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
    table.generation = 0;
}

}  // namespace sessions

// The check for repeated ciphertext blocks: packets that repeat a block (or
// the chaining value before them) are found wherever the pair sits, honest
// packets of every size pass, and the packet layer refuses such a packet
// before it decrypts it, with real session ciphers on both ends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "sessions/attack_detector.h"
#include "sessions/packet.h"
#include "unit/sessions/packet_collect.h"

namespace {

using sessions::ATTACK_BLOCK;
using sessions::PacketError;
using sessions::repeatsCipherBlock;

std::vector<uint8_t> randomBlocks(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(count * ATTACK_BLOCK);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t v = random();
        std::memcpy(bytes.data() + i * ATTACK_BLOCK, &v, ATTACK_BLOCK);
    }
    return bytes;
}

void copyBlock(std::vector<uint8_t>& bytes, size_t from, size_t to) {
    std::memcpy(bytes.data() + to * ATTACK_BLOCK, bytes.data() + from * ATTACK_BLOCK, ATTACK_BLOCK);
}

TEST(RepeatedCipherBlocks, PairsFoundWhereverTheySit) {
    struct Case {
        size_t count;
        size_t from, to;  // block `to` becomes a copy of block `from`
    } cases[] = {
        {2, 0, 1},    {3, 0, 2},       {3, 1, 2},         {64, 0, 63},
        {64, 40, 41}, {2049, 5, 2048}, {32769, 0, 32768}, {32769, 16000, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = randomBlocks(c.count, c.count * 31 + c.to);
        const uint8_t chain[ATTACK_BLOCK] = {1, 2, 3, 4, 5, 6, 7, 8};
        sessions::CipherBlockTable table;
        ASSERT_FALSE(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table)) << c.count;
        copyBlock(bytes, c.from, c.to);
        EXPECT_TRUE(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table))
            << c.count << " blocks, " << c.from << " -> " << c.to;
    }
}

TEST(RepeatedCipherBlocks, OneTableServesManyPacketsOfChangingSizes) {
    // Small packets mark their slots with a generation, large ones with
    // whole numbers; through one table, in any order and past many
    // generations, each honest packet passes and each with a pair is found.
    sessions::CipherBlockTable table;
    const uint8_t chain[ATTACK_BLOCK] = {3, 1, 4, 1, 5, 9, 2, 6};
    std::vector<size_t> sizes = {4094, 4095, 100, 32769, 10, 2051};
    for (int i = 0; i < 40; ++i) sizes.push_back(i % 7 == 3 ? 4100 : size_t(50 + 37 * i));
    uint64_t seed = 1;
    for (size_t count : sizes) {
        std::vector<uint8_t> bytes = randomBlocks(count, ++seed);
        EXPECT_FALSE(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table)) << count;
        copyBlock(bytes, count / 3, count - 1);
        EXPECT_TRUE(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table)) << count;
    }
}

TEST(RepeatedCipherBlocks, BlockEqualToTheChainingValue) {
    // Zero is the chaining value right after keying.
    for (size_t at : {size_t{0}, size_t{1}, size_t{99}}) {
        std::vector<uint8_t> bytes = randomBlocks(100, at);
        const uint8_t zero[ATTACK_BLOCK] = {};
        sessions::CipherBlockTable table;
        ASSERT_FALSE(repeatsCipherBlock(bytes.data(), bytes.size(), zero, table));
        std::memset(bytes.data() + at * ATTACK_BLOCK, 0, ATTACK_BLOCK);
        EXPECT_TRUE(repeatsCipherBlock(bytes.data(), bytes.size(), zero, table)) << at;
    }
}

TEST(RepeatedCipherBlocks, HonestPacketsOfEverySizePass) {
    // Packets of one block up to the largest (262144 + 8 bytes), through one
    // reused table, large before small, so stale entries would show; and
    // blocks that differ in one bit only, which share most hash bits.
    sessions::CipherBlockTable table;
    const uint8_t chain[ATTACK_BLOCK] = {9, 9, 9, 9, 9, 9, 9, 9};
    for (size_t count : {size_t{32769}, size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{255},
                         size_t{2049}, size_t{4096}, size_t{32769}, size_t{3}}) {
        std::vector<uint8_t> bytes = randomBlocks(count, count);
        EXPECT_FALSE(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table)) << count;
    }
    std::vector<uint8_t> close(64 * ATTACK_BLOCK, 0);
    for (size_t i = 0; i < 64; ++i) close[i * ATTACK_BLOCK + i / 8] = uint8_t(1u << (i % 8));
    EXPECT_FALSE(repeatsCipherBlock(close.data(), close.size(), chain, table));
}

TEST(RepeatedCipherBlocks, BlocksMadeToCollideInTheTableCountAsAnAttack) {
    // Distinct blocks whose products with the hash multiplier are 1, 2, 3...
    // all start their probe in the same slot, whatever the table's size: a
    // run of them long enough is refused instead of probed ever longer; a
    // short run is an honest packet's bad luck and passes.
    uint64_t inverse = 1;  // of the odd multiplier, modulo 2^64 (Newton's iteration)
    const uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 6; ++i) inverse *= 2 - multiplier * inverse;
    ASSERT_EQ(inverse * multiplier, 1u);
    struct Case {
        size_t colliding, honest;
        bool refused;
    } cases[] = {{8, 100, false}, {600, 100, true}, {2000, 30000, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = randomBlocks(c.honest + c.colliding, c.colliding);
        for (size_t j = 0; j < c.colliding; ++j) {
            const uint64_t block = inverse * (j + 1);
            std::memcpy(bytes.data() + (c.honest + j) * ATTACK_BLOCK, &block, ATTACK_BLOCK);
        }
        const uint8_t chain[ATTACK_BLOCK] = {7};
        sessions::CipherBlockTable table;
        EXPECT_EQ(repeatsCipherBlock(bytes.data(), bytes.size(), chain, table), c.refused) << c.colliding;
    }
}

TEST(RepeatedCipherBlocks, ChainingValueCarriesFromPacketToPacket) {
    sessions::AttackDetector detector;
    std::vector<uint8_t> first = randomBlocks(4, 1), second = randomBlocks(4, 2);
    EXPECT_FALSE(detector.refuses(first.data(), first.size()));
    // The second packet's block 2 repeats the first packet's last block.
    std::memcpy(second.data() + 2 * ATTACK_BLOCK, first.data() + 3 * ATTACK_BLOCK, ATTACK_BLOCK);
    EXPECT_TRUE(detector.refuses(second.data(), second.size()));
    EXPECT_EQ(detector.packets, 2u);
    // Only the last block chains: a copy of an earlier one is no repeat.
    sessions::AttackDetector fresh;
    std::vector<uint8_t> third = randomBlocks(4, 3);
    std::memcpy(third.data(), first.data(), ATTACK_BLOCK);
    EXPECT_FALSE(fresh.refuses(first.data(), first.size()));
    EXPECT_FALSE(fresh.refuses(third.data(), third.size()));
}

// A session cipher for the packet layer: 3DES under a fixed key, one state
// per end, counting the bytes it was asked to decrypt.
class Des3 final : public sessions::PacketCipher {
public:
    Des3() {
        uint8_t key[crypto::SESSION_KEY_SIZE];
        for (int i = 0; i < crypto::SESSION_KEY_SIZE; ++i) key[i] = uint8_t(i * 7 + 1);
        crypto::cipherInit(state, crypto::SSH_CIPHER_3DES, key);
    }
    void encrypt(uint8_t* b, size_t n) override { crypto::cipherEncrypt(state, crypto::SSH_CIPHER_3DES, b, n); }
    void decrypt(uint8_t* b, size_t n) override {
        decrypted += n;
        crypto::cipherDecrypt(state, crypto::SSH_CIPHER_3DES, b, n);
    }
    crypto::CipherState state{};
    size_t decrypted = 0;
};

uint8_t counter = 0;
uint8_t nextByte() { return ++counter; }

TEST(RepeatedCipherBlocks, PacketLayerRefusesBeforeDecrypting) {
    struct Case {
        const char* what;
        size_t from, to;  // ciphertext block of the second packet copied (from == to: untouched)
        bool refused;
    } cases[] = {
        {"honest", 0, 0, false},
        {"a block pair inside the packet", 1, 3, true},
        {"first block repeats the chaining value", SIZE_MAX, 0, true},
    };
    for (const Case& c : cases) {
        Des3 sender, receiver;
        sessions::PacketLayer out, in;
        out.cipher = &sender;
        in.cipher = &receiver;
        sessionstest::Collect sink;
        const std::string one = sessionstest::framedBy(out, 0x21, std::string(40, 'a'), nextByte);
        std::string two = sessionstest::framedBy(out, 0x22, std::string(40, 'b'), nextByte);
        // Ciphertext blocks start after the length field.
        auto block = [](std::string& s, size_t i) { return s.data() + 4 + i * ATTACK_BLOCK; };
        if (c.from == SIZE_MAX) std::memcpy(block(two, c.to), one.data() + one.size() - ATTACK_BLOCK, ATTACK_BLOCK);
        else if (c.from != c.to) std::memcpy(block(two, c.to), block(two, c.from), ATTACK_BLOCK);
        const std::string wire = one + two;
        const PacketError got = in.packetInput(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), sink);
        EXPECT_EQ(got, c.refused ? PacketError::REPEATED_BLOCKS : PacketError::NONE) << c.what;
        ASSERT_EQ(sink.got.size(), c.refused ? 1u : 2u) << c.what;
        EXPECT_EQ(sink.got[0].data, std::string(40, 'a')) << c.what;
        // The refused packet never reached the cipher.
        EXPECT_EQ(receiver.decrypted, c.refused ? one.size() - 4 : wire.size() - 8) << c.what;
        EXPECT_EQ(in.rxAttack.packets, 2u) << c.what;
    }
}

TEST(RepeatedCipherBlocks, CleartextPacketsAreNotChecked) {
    // Before the session key, zero data repeats blocks freely.
    sessions::PacketLayer out, in;
    sessionstest::Collect sink;
    const std::string wire = sessionstest::framedBy(out, 0x21, std::string(64, '\0'), nextByte);
    EXPECT_EQ(in.packetInput(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), sink), PacketError::NONE);
    EXPECT_EQ(sink.got.size(), 1u);
}

}  // namespace

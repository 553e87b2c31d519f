// The KOI8 / Windows-1251 tables.
#include <gtest/gtest.h>

#include <set>

#include "terminal/encoding.h"

namespace {

using namespace terminal;

// The 74 KOI8 letter codes: the block 0xC0-0xFF and ten in 0xA0-0xBF.
std::set<int> koi8Letters() {
    std::set<int> s;
    for (int b = 0xC0; b <= 0xFF; ++b) s.insert(b);
    for (int b : {0xA3, 0xA4, 0xA6, 0xA7, 0xAD, 0xB3, 0xB4, 0xB6, 0xB7, 0xBD}) s.insert(b);
    return s;
}

TEST(Encoding, TablesAreInverseOnExactlyTheLetters) {
    const std::set<int> letters = koi8Letters();
    ASSERT_EQ(letters.size(), 74u);
    std::set<int> changedFrom, changedTo, windowsLetters;
    for (int b = 0; b < 256; ++b) {
        if (fromServerTable[b] != b) changedFrom.insert(b);
        if (toServerTable[b] != b) changedTo.insert(b);
    }
    EXPECT_EQ(changedFrom, letters);
    for (int k : letters) {
        EXPECT_EQ(toServerTable[fromServerTable[k]], k) << std::hex << k;
        windowsLetters.insert(fromServerTable[k]);
    }
    EXPECT_EQ(windowsLetters.size(), 74u);
    EXPECT_EQ(changedTo, windowsLetters);
    for (int w : windowsLetters) EXPECT_EQ(fromServerTable[toServerTable[w]], w) << std::hex << w;
    // Outside the letters the round trip does not hold: KOI8 0xA8 is a box
    // piece, Windows-1251 0xA8 is Ё.
    EXPECT_NE(toServerTable[fromServerTable[0xA8]], 0xA8);
}

TEST(Encoding, KnownCodes) {
    const struct {
        int koi8, windows;
    } pairs[] = {{0xC0, 0xFE}, {0xC1, 0xE0}, {0xE1, 0xC0}, {0xD7, 0xE2}, {0xFF, 0xDA},
                 {0xA3, 0xB8}, {0xB3, 0xA8}, {0xBD, 0xA5}, {0xAD, 0xB4}, {0xB7, 0xAF}};
    for (const auto& p : pairs) {
        EXPECT_EQ(fromServerByte(static_cast<uint8_t>(p.koi8), true), p.windows) << std::hex << p.koi8;
        EXPECT_EQ(toServerByte(static_cast<uint8_t>(p.windows), true), p.koi8) << std::hex << p.windows;
    }
    for (int b : {0x00, 0x41, 0x7F, 0x80, 0x9A, 0x9C, 0x9E, 0xBF})
        EXPECT_EQ(fromServerByte(static_cast<uint8_t>(b), true), b) << std::hex << b;
    // Windows-1251 letters that KOI8-U lacks go out unchanged: Ђ, Ў, ј.
    for (int b : {0x80, 0xA1, 0xBC}) EXPECT_EQ(toServerByte(static_cast<uint8_t>(b), true), b);
    // Without KOI8 both directions pass bytes through.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(fromServerByte(static_cast<uint8_t>(b), false), b);
        EXPECT_EQ(toServerByte(static_cast<uint8_t>(b), false), b);
    }
}

TEST(Encoding, PrivetBothWays) {
    const uint8_t koi8[] = {0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4};
    const uint8_t windows[] = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fromServerByte(koi8[i], true), windows[i]);
        EXPECT_EQ(toServerByte(windows[i], true), koi8[i]);
    }
}

}  // namespace

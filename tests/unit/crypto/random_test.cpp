// The random pool: block and pool boundaries, the stir's determinism, where
// heavy noise comes from, the seed file's path and its 600 bytes.
#include <gtest/gtest.h>
#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.h"
#include "crypto/sha1.h"
#include "platform/noise.h"
#include "support/fake_platform.h"

namespace {

using crypto::RandomPool;

// Light noise that is the same at every stir.
void fixedLightNoise(RandomPool& pool, crypto::NoiseSink sink) {
    // Only the first 16 bytes are listed; the remaining 20 are zero.
    static const uint8_t bytes[36] = {0xE7, 0x07, 12, 0, 2, 0, 22, 0, 9, 0, 5, 0, 7, 0, 0x2C, 0x01};
    sink(pool, bytes, sizeof bytes);
}

// Heavy noise that is the same at every initPool.
void fixedHeavyNoise(RandomPool& pool, crypto::NoiseSink sink) {
    // 1500 bytes are more than the pool's 1200. The values follow from the index, so two pools are
    // given identical noise.
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    sink(pool, bytes.data(), bytes.size());
}

// Installs a fake platform for the lifetime of the guard.
struct FakeInstalled {
    // The fake is a member, so it is built before this body runs and destroyed after the
    // destructor's body. It is therefore alive for as long as it is installed. Only one guard
    // should exist at a time, because the destructor installs null and does not restore an earlier
    // platform.
    FakeInstalled() { platform::install(&fake); }
    ~FakeInstalled() { platform::install(nullptr); }
    platform::FakePlatform fake;
};

// Both noise sources are replaced, so what a stir or initPool makes of the pool can be repeated
// exactly. Tests use this to predict results with a second pool.
std::unique_ptr<RandomPool> fixedPool() {
    auto pool = std::make_unique<RandomPool>();
    pool->lightNoise = fixedLightNoise;
    pool->heavyNoise = fixedHeavyNoise;
    return pool;
}

// A copy of the pool's state (the lock is not copied).
std::unique_ptr<RandomPool> copyOf(const RandomPool& p) {
    // The copy keeps the source's light noise and takes its heavy noise from fixedPool. Tests stir
    // such a copy to learn what the real pool must become, so it has to be taken before the call
    // under test.
    auto copy = fixedPool();
    std::memcpy(copy->pool, p.pool, sizeof p.pool);
    copy->poolPos = p.poolPos;
    std::memcpy(copy->hashState, p.hashState, sizeof p.hashState);
    std::memcpy(copy->inputBlock, p.inputBlock, sizeof p.inputBlock);
    copy->blockPos = p.blockPos;
    copy->lightNoise = p.lightNoise;
    return copy;
}

// Compares the five fields that make up the random state; the noise sources and the seed path are
// left out.
bool sameState(const RandomPool& a, const RandomPool& b) {
    return std::memcmp(a.pool, b.pool, sizeof a.pool) == 0 && a.poolPos == b.poolPos &&
           std::memcmp(a.hashState, b.hashState, sizeof a.hashState) == 0 &&
           std::memcmp(a.inputBlock, b.inputBlock, sizeof a.inputBlock) == 0 && a.blockPos == b.blockPos;
}

TEST(RandomPool, FillingTheInputBlockExactlyCompressesAtOnce) {
    auto pool = fixedPool();
    // 10 + 54 bytes make exactly one 64-byte block, and the two fill values show that both parts
    // land in order.
    const std::vector<uint8_t> first(10, 0xAB), rest(54, 0xCD);
    crypto::addNoise(*pool, first.data(), first.size());
    EXPECT_EQ(pool->blockPos, 10);
    EXPECT_EQ(pool->hashState[0], 0u) << "nothing compressed yet";

    crypto::addNoise(*pool, rest.data(), rest.size());
    EXPECT_EQ(pool->blockPos, 0);
    uint8_t block[64];
    std::memset(block, 0xAB, 10);
    std::memset(block + 10, 0xCD, 54);
    // The compression starts from an all-zero state, matching the pool's hash state before its
    // first block.
    uint32_t expected[5] = {};
    crypto::sha1Compress(expected, block);
    EXPECT_EQ(std::memcmp(pool->hashState, expected, sizeof expected), 0);

    const std::vector<uint8_t> more(63, 1);
    crypto::addNoise(*pool, more.data(), more.size());
    EXPECT_EQ(pool->blockPos, 63) << "one byte short of a block is not compressed";
    EXPECT_EQ(std::memcmp(pool->hashState, expected, sizeof expected), 0);
}

TEST(RandomPool, FillingThePoolExactlyStirsAndRestartsAtZero) {
    auto pool = fixedPool();
    pool->poolPos = 100;
    // Starting at 100, 1100 bytes end exactly at the pool's size of 1200.
    std::vector<uint8_t> noise(1100);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i);

    auto expected = copyOf(*pool);
    std::memcpy(expected->pool + 100, noise.data(), noise.size());
    crypto::stirPool(*expected);
    // The stir leaves poolPos at 20, but addToPool then goes back to 0, so the prediction has to
    // be adjusted by hand.
    expected->poolPos = 0;

    crypto::addToPool(*pool, noise.data(), noise.size());
    EXPECT_TRUE(sameState(*pool, *expected));
    EXPECT_EQ(pool->poolPos, 0) << "not the 20 the stir leaves";
}

TEST(RandomPool, LastByteThenStirThenByte20) {
    auto pool = fixedPool();
    crypto::stirPool(*pool);
    // 1199 is the last index, so the next call still has one byte to hand out.
    pool->poolPos = 1199;
    const uint8_t last = pool->pool[1199];
    auto stirred = copyOf(*pool);
    crypto::stirPool(*stirred);

    EXPECT_EQ(crypto::randomByte(*pool), last);
    // Handing out the last byte does not stir yet. Position 1200 marks the pool as used up, and
    // the next call stirs before it reads byte 20.
    EXPECT_EQ(pool->poolPos, 1200);
    EXPECT_EQ(crypto::randomByte(*pool), stirred->pool[20]);
    EXPECT_EQ(pool->poolPos, 21);
}

TEST(RandomPool, InitPoolStartsAfreshAndHandsOutByte20First) {
    FakeInstalled platform;
    auto quiet = fixedPool();
    auto noisy = fixedPool();
    // Three events of 16 bytes leave 48 bytes in the input block, short of a compression. Had
    // initPool kept them, blockPos and inputBlock would differ from the quiet pool's.
    for (uint32_t key : {0x41u, 0x42u, 0x1Bu}) crypto::addEventNoise(key, *noisy);  // discarded by initPool
    crypto::initPool(*quiet);
    crypto::initPool(*noisy);
    EXPECT_TRUE(sameState(*quiet, *noisy));
    EXPECT_EQ(quiet->poolPos, 20);
    const uint8_t byte20 = quiet->pool[20];
    EXPECT_EQ(crypto::randomByte(*quiet), byte20);
}

TEST(RandomPool, StirIsDeterministicApartFromTheNoise) {
    auto a = fixedPool();
    for (int i = 0; i < 1200; ++i) a->pool[i] = uint8_t(i * 13);
    const std::vector<uint8_t> events(20, 0x77);
    // 20 bytes leave a partly filled input block, so the stir is also compared with noise still
    // waiting.
    crypto::addNoise(*a, events.data(), events.size());
    auto b = copyOf(*a);
    crypto::stirPool(*a);
    crypto::stirPool(*b);
    EXPECT_TRUE(sameState(*a, *b));

    auto c = copyOf(*b);
    // c is an exact copy of b until this bit is flipped, so a difference between the two pools can
    // only come from it.
    c->inputBlock[40] ^= 1;  // a byte past blockPos still takes part
    crypto::stirPool(*b);
    crypto::stirPool(*c);
    EXPECT_NE(std::memcmp(b->pool, c->pool, sizeof b->pool), 0);
}

TEST(RandomPool, EventNoiseIsValueTicksAndCounterLittleEndian) {
    FakeInstalled platform;
    platform.fake.ticks = 0x11223344;
    // The event therefore records 0x0102030405060708, whose lowest byte, 08, comes first in the
    // expected bytes.
    platform.fake.counter = 0x0102030405060707;  // the fake returns ++counter
    auto pool = fixedPool();
    crypto::addEventNoise(0x00AA0025, *pool);
    const uint8_t expected[16] = {0x25, 0x00, 0xAA, 0x00, 0x44, 0x33, 0x22, 0x11,
                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    // Value and ticks take 4 bytes each and the counter 8. That is less than a block, so the bytes
    // can still be read in the input block.
    EXPECT_EQ(pool->blockPos, 16);
    EXPECT_EQ(std::memcmp(pool->inputBlock, expected, 16), 0);
}

// Records what a gatherer passes to its sink.
std::vector<std::vector<uint8_t>> recorded;
// Each call becomes one entry, so tests can check the order and size of the pieces. The bytes are
// copied and the pool is left alone. The list is shared by the tests, so it must be cleared before
// each gathering that is to be counted.
void recordingSink(RandomPool&, const uint8_t* bytes, size_t count) { recorded.emplace_back(bytes, bytes + count); }

// Gives each test its own temporary folder, a fake platform that reports it as its directory, and
// a fresh pool. The seed file's default path thus lies inside that folder.
class SeedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // The random number separates processes running at once, and the serial separates tests
        // within one process.
        auto folder = std::filesystem::temp_directory_path() /
                      ("dovrel-pool-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(folder);
        // The generic form uses forward slashes, matching the paths the tests build by appending
        // "/dovrel.rnd".
        directory = folder.generic_string();
        fake.directory = directory;
        platform::install(&fake);
        pool = fixedPool();
        recorded.clear();
    }
    void TearDown() override {
        platform::install(nullptr);
        // With an error code, remove_all reports a failed cleanup without throwing, so leftover
        // files do not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    void writeFile(const std::string& path, size_t size) {
        std::ofstream out(path, std::ios::binary);
        // Each byte is its offset modulo 256, which lets a test recognise which part of the file
        // it was given.
        for (size_t i = 0; i < size; ++i) out.put(char(i));
    }
    void setRegistry(uint32_t type, const std::string& data) { fake.registry["\\RandSeedFile"] = {type, data}; }

    platform::FakePlatform fake;
    std::string directory;
    std::unique_ptr<RandomPool> pool;
};

TEST_F(SeedFileTest, PathFromRegistryOrDefault) {
    struct Case {
        const char* what;
        bool set;
        uint32_t type;
        std::string value;
        bool fromRegistry;
    } cases[] = {
        {"no value", false, platform::REG_SZ, "", false},
        {"REG_SZ value", true, platform::REG_SZ, "/var/tmp/my.rnd", true},
        {"empty value", true, platform::REG_SZ, "", false},
        {"REG_BINARY value", true, platform::REG_BINARY, "/var/tmp/my.rnd", false},
        {"529 characters fit with the terminator", true, platform::REG_SZ, "/" + std::string(528, 'x'), true},
        {"530 characters do not", true, platform::REG_SZ, "/" + std::string(529, 'x'), false},
    };
    for (const Case& c : cases) {
        fake.registry.clear();
        if (c.set) setRegistry(c.type, c.value);
        // Each case needs a new pool, because a pool keeps the path it settled on first.
        auto p = fixedPool();
        crypto::seedFilePath(*p);
        EXPECT_EQ(std::string(p->seedPath), c.fromRegistry ? c.value : directory + "/dovrel.rnd") << c.what;
    }
    // The registry still holds the 530-character value of the last case, which is refused, so this
    // pool settles on the default path. The valid value set afterwards must not change it.
    auto p = fixedPool();
    crypto::seedFilePath(*p);
    setRegistry(platform::REG_SZ, "/elsewhere.rnd");
    crypto::seedFilePath(*p);
    EXPECT_EQ(std::string(p->seedPath), directory + "/dovrel.rnd") << "kept for the rest of the run";
}

TEST_F(SeedFileTest, HeavyNoiseIsListingThenSeedPiecesThenOsRandom) {
    // 2500 bytes are read in pieces of 1024, 1024 and 452.
    writeFile(directory + "/dovrel.rnd", 2500);
    crypto::gatherHeavyNoise(*pool, recordingSink);
    ASSERT_GE(recorded.size(), 4u);
    size_t i = 0;
    while (i < recorded.size() && recorded[i].size() == platform::FIND_RECORD_SIZE) ++i;
    EXPECT_GT(i, 0u) << "directory records come first";
    // After the i directory records come three seed pieces and one piece from the system's random
    // source, with nothing behind them.
    ASSERT_EQ(recorded.size(), i + 4);
    EXPECT_EQ(recorded[i].size(), 1024u);
    EXPECT_EQ(recorded[i + 1].size(), 1024u);
    EXPECT_EQ(recorded[i + 2].size(), 452u);
    // The file's byte 1 has the value 1, so the first piece starts at the beginning of the file.
    EXPECT_EQ(recorded[i][1], 1);
    EXPECT_EQ(recorded[i + 3], std::vector<uint8_t>(crypto::OS_RANDOM_NOISE_BYTES, fake.randomByte));
}

TEST_F(SeedFileTest, MissingOrEmptySeedFileJustShortensHeavyNoise) {
    // The directory records are left out of the count: the system directory
    // may gain or lose an entry between the two gatherings.
    auto pieces = [&] {
        size_t n = 0;
        // The comparison adds 1 for each entry that is not the size of a directory record.
        for (const auto& r : recorded) n += r.size() != platform::FIND_RECORD_SIZE;
        return n;
    };
    crypto::gatherHeavyNoise(*pool, recordingSink);
    // No seed file has been written yet, so this counts the pieces without one; an empty file must
    // add none.
    const size_t missing = pieces();
    ASSERT_GE(missing, 1u);
    EXPECT_EQ(recorded.back().size(), size_t(crypto::OS_RANDOM_NOISE_BYTES));

    writeFile(directory + "/dovrel.rnd", 0);
    recorded.clear();
    crypto::gatherHeavyNoise(*pool, recordingSink);
    EXPECT_EQ(pieces(), missing);
}

TEST_F(SeedFileTest, WritesExactly600StirredBytesOwnerOnlyWithoutConnection) {
    const std::string path = directory + "/dovrel.rnd";
    // The old file is shorter than a seed file and is then made readable by everyone, so the write
    // must replace its contents and also narrow its permissions.
    writeFile(path, 10);
    namespace fs = std::filesystem;
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto expected = copyOf(*pool);
    // writeSeedFile stirs before it writes, so the stirred copy holds the expected bytes: 600 from
    // offset 20, ending at 619.
    crypto::stirPool(*expected);

    EXPECT_TRUE(crypto::writeSeedFile(*pool));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size_t(crypto::SEED_FILE_SIZE));
    EXPECT_EQ(std::memcmp(bytes.data(), expected->pool + 20, bytes.size()), 0) << "pool bytes 20 to 619";
    EXPECT_EQ(pool->poolPos, 20) << "poolPos is left where the stir put it";
    // Owner-only: what POSIX file modes can say (Windows has no such bits).
    if (platform::native().pathSeparator() == '/') {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(SeedFileTest, UnwritableSeedFileIsReportedAndCreatesNothing) {
    // Several parent folders are missing. The write has to return false and must not create them
    // on the way.
    setRegistry(platform::REG_SZ, directory + "/no/such/folder/x.rnd");
    EXPECT_FALSE(crypto::writeSeedFile(*pool));
    EXPECT_FALSE(std::filesystem::exists(directory + "/no"));
}

TEST(RandomNoise, LightNoiseIsTimeAdjustmentAndPower) {
    recorded.clear();
    RandomPool pool{};
    // No fake is installed here, so the values vary; only the order and sizes of the pieces are
    // checked. The third piece, 12 bytes, may be absent.
    crypto::gatherLightNoise(pool, recordingSink);
    ASSERT_GE(recorded.size(), 2u);
    ASSERT_LE(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].size(), 16u);
    // The first two bytes hold the year, low byte first: E8 07 is 0x07E8, or 2024.
    EXPECT_GE(recorded[0][0] | recorded[0][1] << 8, 2024) << "the year comes first";
    EXPECT_EQ(recorded[1].size(), 8u);
    if (recorded.size() == 3) {
        EXPECT_EQ(recorded[2].size(), 12u);
    }
}

TEST(RandomPoolThreads, EventNoiseAndRandomBytesFromTwoThreads) {
    FakeInstalled platform;
    auto pool = fixedPool();
    crypto::initPool(*pool);
    std::thread input([&] {
        // The other thread's 2000 events bring 32000 bytes of noise while the main thread draws
        // 5000 bytes, more than the pool holds, so stirring must happen along the way.
        for (uint32_t i = 0; i < 2000; ++i) crypto::addEventNoise(i, *pool);
    });
    unsigned sum = 0;
    for (int i = 0; i < 5000; ++i) sum += crypto::randomByte(*pool);
    // The join comes before the checks because they read poolPos directly, without the pool's
    // lock.
    input.join();
    // 20 is where a stir leaves the position, and 1200 means the last byte is taken and the next
    // stir is still due.
    EXPECT_GE(pool->poolPos, 20);
    EXPECT_LE(pool->poolPos, 1200);
    EXPECT_GT(sum, 0u);
}

}  // namespace

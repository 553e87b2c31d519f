// Host name escaping and the lookup results of the host key cache.
#include <gtest/gtest.h>

#include "sessions/host_key_cache.h"
#include "support/fake_platform.h"

namespace {

using sessions::HostKeyStatus;

TEST(HostKeyName, Escaping) {
    struct Case {
        std::string host;
        const char* name;
    } cases[] = {
        {"server1", "server1"},
        {"server1.", "server1."},
        {".hidden.example", "%2Ehidden.example"},
        {"a b%c", "a%20b%25c"},
        {"back\\slash*?", "back%5Cslash%2A%3F"},
        {std::string("t\x01\x7f\x80\xff", 5), "t%01%7F%80%FF"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sessions::escapeHostName(c.host), c.name) << c.host;
}

class HostKeyCacheTest : public ::testing::Test {
protected:
    void SetUp() override { platform::install(&fake); }
    void TearDown() override { platform::install(nullptr); }
    platform::RegValue& stored(const std::string& name) { return fake.registry["SshHostKeys\\" + name]; }
    platform::FakePlatform fake;
};

TEST_F(HostKeyCacheTest, Lookups) {
    const std::string key = "00010001/0003000000008000";
    EXPECT_EQ(sessions::checkHostKey(key, "server1"), HostKeyStatus::NOT_CACHED);
    sessions::storeHostKey(key, "server1");
    EXPECT_EQ(stored("server1").data, key);
    EXPECT_EQ(stored("server1").type, platform::REG_SZ);
    EXPECT_EQ(sessions::checkHostKey(key, "server1"), HostKeyStatus::MATCH);
    EXPECT_EQ(sessions::checkHostKey(key, "server1."), HostKeyStatus::NOT_CACHED);
    EXPECT_EQ(sessions::checkHostKey("00010001/0003000000008001", "server1"), HostKeyStatus::DIFFERENT);
    // Longer and shorter stored texts both differ.
    EXPECT_EQ(sessions::checkHostKey("00010001/0003", "server1"), HostKeyStatus::DIFFERENT);
    stored("server1").data = key + "0000";
    EXPECT_EQ(sessions::checkHostKey(key, "server1"), HostKeyStatus::DIFFERENT);
    // The right name with the wrong type counts as not cached.
    stored("server1") = platform::RegValue{2 /* REG_EXPAND_SZ */, key};
    EXPECT_EQ(sessions::checkHostKey(key, "server1"), HostKeyStatus::NOT_CACHED);
    sessions::storeHostKey(key, ".dotted");
    EXPECT_EQ(stored("%2Edotted").data, key);
}

TEST_F(HostKeyCacheTest, ACacheThatCannotBeReadIsUnavailable) {
    const std::string key = "00010001/0003000000008000";
    sessions::storeHostKey(key, "server1");
    fake.unusableKeys["SshHostKeys"] = "SshHostKeys: Permission denied";
    std::string why;
    EXPECT_EQ(sessions::checkHostKey(key, "server1", &why), HostKeyStatus::UNAVAILABLE);
    EXPECT_EQ(why, "SshHostKeys: Permission denied");
    EXPECT_EQ(sessions::checkHostKey(key, "server2"), HostKeyStatus::UNAVAILABLE);
}

TEST_F(HostKeyCacheTest, Questions) {
    EXPECT_STREQ(sessions::hostKeyQuestion(HostKeyStatus::MATCH), "");
    EXPECT_NE(std::string(sessions::hostKeyQuestion(HostKeyStatus::NOT_CACHED)).find("is not cached"), std::string::npos);
    EXPECT_NE(std::string(sessions::hostKeyQuestion(HostKeyStatus::DIFFERENT)).find("is different"), std::string::npos);
}

}  // namespace

// The files of a copy through platform/files.h on both platforms: facts,
// pieces written and read back, times and modes set, folders made, and
// what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files.h"

namespace files = platform::files;

namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        folder = std::filesystem::temp_directory_path() / ("dovrel-data-" + std::to_string(rd()));
        std::filesystem::create_directories(folder);
        // A Cyrillic name: the paths are UTF-8 whatever the system's code pages.
        dir = utf8(folder) + "/\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(std::filesystem::u8path(dir + "/ro.bin"), std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::string dir;
};

TEST_F(DataFiles, WrittenInPiecesReadBackWithItsFacts) {
    std::string why;
    ASSERT_TRUE(files::makeFolder(dir, 0755, why)) << why;
    EXPECT_FALSE(files::makeFolder(dir, 0755, why)) << "it exists";
    const std::string path = dir + "/\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb.bin";
    files::DataFile* out = files::openDataFileWrite(path, 0640, why);
    ASSERT_NE(out, nullptr) << why;
    const std::string bytes = std::string("a\0b\r\nc", 6) + std::string(70000, 'x');
    ASSERT_TRUE(files::writeDataFile(out, bytes.data(), 3, why)) << why;
    ASSERT_TRUE(files::writeDataFile(out, bytes.data() + 3, bytes.size() - 3, why)) << why;
    ASSERT_TRUE(files::closeDataFile(out, why)) << why;

    files::FileFacts facts;
    ASSERT_TRUE(files::fileFacts(path, facts, why)) << why;
    EXPECT_TRUE(facts.regular);
    EXPECT_FALSE(facts.folder);
    EXPECT_EQ(facts.size, bytes.size()) << "no CR LF translation";
    ASSERT_TRUE(files::setFileTimes(path, 1500000000, 1500000100, why)) << why;
    ASSERT_TRUE(files::fileFacts(path, facts, why));
    EXPECT_EQ(facts.modified, 1500000000);

    files::DataFile* in = files::openDataFileRead(path, why);
    ASSERT_NE(in, nullptr) << why;
    std::string back(bytes.size() + 10, '\0');
    size_t got = 0;
    long n;
    while ((n = files::readDataFile(in, &back[got], back.size() - got, why)) > 0) got += static_cast<size_t>(n);
    EXPECT_EQ(n, 0) << why;
    back.resize(got);
    EXPECT_EQ(back, bytes);
    files::closeDataFile(in, why);

    // A write empties what was there.
    out = files::openDataFileWrite(path, 0640, why);
    ASSERT_NE(out, nullptr) << why;
    files::closeDataFile(out, why);
    ASSERT_TRUE(files::fileFacts(path, facts, why));
    EXPECT_EQ(facts.size, 0u);

    ASSERT_TRUE(files::fileFacts(dir, facts, why));
    EXPECT_TRUE(facts.folder);
}

TEST_F(DataFiles, ModesAndRefusals) {
    std::string why;
    ASSERT_TRUE(files::makeFolder(dir, 0755, why)) << why;
    const std::string path = dir + "/ro.bin";
    files::DataFile* out = files::openDataFileWrite(path, 0644, why);
    ASSERT_NE(out, nullptr) << why;
    files::closeDataFile(out, why);
    ASSERT_TRUE(files::setFileMode(path, 0444, why)) << why;
    files::FileFacts facts;
    ASSERT_TRUE(files::fileFacts(path, facts, why));
    EXPECT_EQ(facts.mode & 0222, 0u) << "no write permission left";
    ASSERT_TRUE(files::setFileMode(path, 0644, why)) << why;
    ASSERT_TRUE(files::fileFacts(path, facts, why));
    EXPECT_NE(facts.mode & 0200, 0u);

    bool missing = false;
    EXPECT_FALSE(files::fileFacts(dir + "/none", facts, why, &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(files::openDataFileRead(dir + "/none", why), nullptr);
    EXPECT_EQ(files::openDataFileRead(dir, why), nullptr) << "a folder is no file to copy";
    EXPECT_EQ(files::openDataFileWrite(dir, 0644, why), nullptr);
    EXPECT_EQ(files::openDataFileWrite(dir + "/none/x", 0644, why), nullptr);
    EXPECT_FALSE(files::makeFolder(dir + "/none/x", 0755, why));
}

}  // namespace

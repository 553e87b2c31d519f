// The POSIX file services the program's own files go through: writes by a
// fresh temporary file and a rename, reads that check what they open, and the
// settings store that never rewrites a file it could not read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/registry_store.h"

namespace {

namespace fs = std::filesystem;
using platform::files::ReadResult;

// Each test works in a fresh temporary directory of mode 0700 that SetUp creates and TearDown
// deletes. The tests arrange files with plain streams and POSIX calls, run the platform functions
// or the registry store on them, then look at content, type and mode again by independent means,
// so the code under test never vouches for itself. The directory's own mode is part of the state
// under test, so a test that changes it sets it back to 0700 at its end.
class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = (fs::temp_directory_path() / ("dovrel-own-" + std::to_string(rd()))).string();
        // The umask can take bits from a new directory's mode; the chmod that follows fixes it at
        // exactly 0700, which the privacy checks count on.
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
    }
    void TearDown() override {
        // With an error_code, a failed cleanup is dropped instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // The temporary stream closes at the end of its statement, so the text is on file before chmod
    // sets the mode. That order lets even mode 0000 be given to a file with content, and chmod is
    // not subject to the umask.
    static void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    // A file that cannot be opened gives an empty string, not an error.
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
        // Directory iteration has no defined order; sorting makes the list comparable with a
        // literal one.
        std::sort(n.begin(), n.end());
        return n;
    }
    std::string dir;
};

TEST_F(OwnFiles, WriteReplacesASymlinkInsteadOfFollowingIt) {
    // Mode 0644 differs from the 0600 expected of the new file, so a mode change that went through
    // the link would show on the victim.
    put(at("victim"), "the user's own\n", 0644);
    fs::create_symlink(at("victim"), at("dovrel.rnd"));
    ASSERT_TRUE(platform::files::writeTextFileAtomic(at("dovrel.rnd"), std::string(600, 'x')));
    EXPECT_EQ(get(at("victim")), "the user's own\n");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(::lstat(at("dovrel.rnd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 600);
    struct stat victim {};
    ASSERT_EQ(::stat(at("victim").c_str(), &victim), 0);
    EXPECT_EQ(victim.st_mode & 07777, 0644u);
}

TEST_F(OwnFiles, WriteIsPrivateWhateverTheOldModeAndLeavesNoTemporaryFile) {
    put(at("SshHostKeys"), "old\n", 0644);
    // With a umask of 0 nothing is masked off, so the 0600 found below must come from the write
    // itself. The mask is put back before the ASSERT, which would otherwise leave the test with it
    // still changed.
    const mode_t old = ::umask(0);
    const bool ok = platform::files::writeTextFileAtomic(at("SshHostKeys"), "new\n");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(get(at("SshHostKeys")), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(at("SshHostKeys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"SshHostKeys"});

    // A folder in the file's place: the write fails and leaves nothing behind.
    fs::create_directory(at("folder"));
    EXPECT_FALSE(platform::files::writeTextFileAtomic(at("folder"), "x"));
    // Upper case sorts before lower case, hence this order. A temporary file left by the failed
    // write would be an extra name.
    EXPECT_EQ(names(), (std::vector<std::string>{"SshHostKeys", "folder"}));
}

TEST_F(OwnFiles, ReadTakesOnlyRegularFilesWithoutBlocking) {
    // The length counts 4 + 1 + 8 + 1 = 14 bytes; without it the string would end at the NUL,
    // after "line".
    put(at("plain"), std::string("line\0with nul\n", 14));
    // One byte over the limit of 100 used below.
    put(at("big"), std::string(101, 'b'));
    ::mkfifo(at("fifo").c_str(), 0600);
    fs::create_directory(at("folder"));
    // A FIFO without a writer would hang a plain blocking open, and /dev/zero never ends, so both
    // must be refused by type and not by reading them.
    const struct {
        std::string path;
        ReadResult result;
    } cases[] = {
        {at("plain"), ReadResult::OK},
        {at("missing"), ReadResult::MISSING},
        {at("missing/deeper"), ReadResult::MISSING},
        {at("fifo"), ReadResult::NOT_REGULAR},
        {"/dev/zero", ReadResult::NOT_REGULAR},
        {at("folder"), ReadResult::NOT_REGULAR},
        {at("big"), ReadResult::TOO_LARGE},
    };
    for (const auto& c : cases) {
        // The old content shows whether a failed read leaves the caller's text in place; it must
        // not.
        std::string text = "stale", why;
        EXPECT_EQ(platform::files::readFileText(c.path, 100, false, text, why), c.result) << c.path;
        if (c.result != ReadResult::OK) {
            EXPECT_EQ(text, "") << c.path;
        }
    }
    std::string text, why;
    ASSERT_EQ(platform::files::readFileText(at("plain"), 100, false, text, why), ReadResult::OK);
    EXPECT_EQ(text, std::string("line\0with nul\n", 14));
}

TEST_F(OwnFiles, OwnFilesMustNotBeWritableByOthers) {
    // Reading by others is allowed, as 0644 in 0755 shows; only write permission for group or
    // others counts. The folder matters as much as the file, because whoever can write to it can
    // swap the file for another.
    const struct {
        mode_t file, folder;
        ReadResult result;
    } cases[] = {
        {0600, 0700, ReadResult::OK},          {0644, 0755, ReadResult::OK},
        {0620, 0700, ReadResult::NOT_PRIVATE}, {0602, 0700, ReadResult::NOT_PRIVATE},
        {0600, 0770, ReadResult::NOT_PRIVATE}, {0600, 0707, ReadResult::NOT_PRIVATE},
    };
    for (const auto& c : cases) {
        put(at("dovrel.run"), "keepalive 3\n", c.file);
        ::chmod(dir.c_str(), c.folder);
        std::string text, why;
        EXPECT_EQ(platform::files::readFileText(at("dovrel.run"), 100, true, text, why), c.result)
            << std::oct << c.file << " in " << c.folder;
        // Without the ownership rule the mode does not matter.
        EXPECT_EQ(platform::files::readFileText(at("dovrel.run"), 100, false, text, why), ReadResult::OK);
        // 022 holds the write bits of group and others: 0755 & 022 is 0, so private, while 0770 &
        // 022 is 020, so not.
        EXPECT_EQ(platform::files::folderIsPrivate(dir), (c.folder & 022) == 0);
    }
    ::chmod(dir.c_str(), 0700);
}

TEST_F(OwnFiles, StoreThatCannotBeReadIsNeverRewritten) {
    platform::posix::RegistryStore store(dir);
    platform::RegValue value;
    value.data = "0023/abcd";
    std::string why;

    // Missing: usable, and created by the first write.
    EXPECT_TRUE(store.openKey("SshHostKeys", why));
    ASSERT_TRUE(store.write("SshHostKeys", "one", value));
    // The second write goes to a file that already exists; the first value must survive it.
    ASSERT_TRUE(store.write("SshHostKeys", "two", value));
    platform::RegValue got;
    EXPECT_TRUE(store.read("SshHostKeys", "one", got));
    EXPECT_EQ(got.data, "0023/abcd");

    // Writable by others: refused, and left as it is.
    ::chmod(at("SshHostKeys").c_str(), 0666);
    const std::string before = get(at("SshHostKeys"));
    EXPECT_FALSE(store.openKey("SshHostKeys", why));
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
    // This same store wrote and read the value a moment ago, so an earlier success must not keep a
    // refused file readable.
    EXPECT_FALSE(store.read("SshHostKeys", "one", got));
    EXPECT_FALSE(store.write("SshHostKeys", "three", value));
    EXPECT_FALSE(store.remove("SshHostKeys", "one"));
    EXPECT_EQ(get(at("SshHostKeys")), before);

    // A folder in its place.
    fs::create_directory(at("registry"));
    EXPECT_FALSE(store.openKey("", why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    EXPECT_FALSE(store.write("", "RunFile", value));
    EXPECT_TRUE(fs::is_directory(at("registry")));

    // Unreadable (only meaningful when not root, who reads anything).
    if (::geteuid() != 0) {
        put(at("other"), "one\tsz\tx\n", 0000);
        EXPECT_FALSE(store.openKey("other", why));
        EXPECT_FALSE(store.write("other", "two", value));
        ::chmod(at("other").c_str(), 0600);
        // The mode is restored first because get could not open the file at 0000 and the
        // comparison would fail for the wrong reason.
        EXPECT_EQ(get(at("other")), "one\tsz\tx\n");
    }

    // No folder at all: nothing is read or stored.
    platform::posix::RegistryStore none{std::string()};
    EXPECT_FALSE(none.openKey("", why));
    EXPECT_FALSE(none.write("", "RunFile", value));
}

}  // namespace

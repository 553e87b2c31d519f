// The autorun reader and exec on POSIX files that are not run: a FIFO, a
// device, a folder, a file over the size limit, one others may write.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "unit/shell/shell_fixture.h"
#include "unit/shell/temp_folder.h"

namespace shelltest {
namespace {

class AutorunFiles : public ShellTest {
protected:
    TempFolder folder;
};

TEST_F(AutorunFiles, FilesThatAreNotRunSayWhy) {
    const std::string fifo = folder.file("commands.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = folder.file("big.run");
    writeFile(big, "cipher des\n" + std::string(shell::AUTORUN_MAX, '#'));
    const std::string open = folder.file("open.run");
    writeFile(open, "cipher blowfish\n");
    std::filesystem::permissions(open, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const struct {
        std::string path;
        std::string message;
        bool execToo;  // exec says the same; it has no ownership rule
    } cases[] = {
        {fifo, "Unable to open " + fifo + ": not a regular file", true},
        {"/dev/zero", "Unable to open /dev/zero: not a regular file", true},
        {folder.path(), "Unable to open " + folder.path() + ": not a regular file", true},
        {big, big + " is larger than 1 MiB: not run", true},
        {open, "Refusing " + open + ": not owned by you or writable by others", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        console::resetSettings();
        const int fresh = console::settings.defaultCipher;
        shell::execFile(c.path.c_str());
        EXPECT_EQ(drain(), c.message + "\r\n");
        std::string log = logText();
        log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(console::settings.defaultCipher, fresh) << "nothing of it ran";
        if (c.execToo) {
            EXPECT_EQ(run("exec " + c.path), c.message + "\r\n");
        }
    }
    shell::runFilePath.clear();
}

}  // namespace
}  // namespace shelltest

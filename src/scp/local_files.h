// LocalFiles on the platform's files (platform/files.h).
#pragma once

#include <string>

#include "scp/copy_protocol.h"

namespace scp {

// Owns the handle of the one open file. The destructor closes it but drops the error, so a caller
// that must know whether the last bytes were written calls close() itself.
class PlatformFiles final : public LocalFiles {
public:
    ~PlatformFiles();
    bool facts(const std::string& path, platform::files::FileFacts& facts, std::string& why) override;
    bool list(const std::string& path, std::vector<std::string>& names, std::string& why) override;
    bool openRead(const std::string& path, std::string& why) override;
    long read(uint8_t* buffer, size_t length, std::string& why) override;
    bool openWrite(const std::string& path, uint32_t mode, std::string& why) override;
    bool write(const uint8_t* data, size_t length, std::string& why) override;
    bool close(std::string& why) override;
    bool makeFolder(const std::string& path, uint32_t mode, std::string& why) override;
    bool setTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why) override;
    bool setMode(const std::string& path, uint32_t mode, std::string& why) override;

private:
    // With 200000 bytes pending, 70000 more would make 270000, over 262144, so the 200000 are
    // written first and the 70000 wait.
    static constexpr size_t WRITE_GATHER = 256 * 1024;
    bool flush(std::string& why);

    // Null while no file is open; read() and write() then fail without setting a message.
    platform::files::DataFile* file_ = nullptr;
    std::string pending_;  // written bytes not yet handed to the file
};

}  // namespace scp

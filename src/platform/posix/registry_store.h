// The registry of the POSIX build: one text file per key in the
// configuration folder, "name<TAB>type<TAB>value" a line, rewritten whole
// and atomically (temporary file, then rename) with mode 0600.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

class RegistryStore {
public:
    explicit RegistryStore(std::string directory) : directory_(std::move(directory)) {}
    bool read(const std::string& subkey, const std::string& name, RegValue& value);
    bool write(const std::string& subkey, const std::string& name, const RegValue& value);
    bool remove(const std::string& subkey, const std::string& name);
    bool list(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values);
    // The file that holds `subkey`.
    std::string pathOf(const std::string& subkey) const;

    // Escaping used in the files, exposed for tests.
    static std::string escape(const std::string& text);
    static std::string unescape(const std::string& text);

private:
    using Key = std::map<std::string, RegValue>;
    Key load(const std::string& subkey) const;
    bool store(const std::string& subkey, const Key& key) const;

    std::string directory_;
    std::mutex mutex_;
};

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so the file is never seen half-written; mode 0600.
bool writeFileAtomically(const std::string& path, const std::string& data);

}  // namespace platform::posix

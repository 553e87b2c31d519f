// The registry of the POSIX build: one text file per key in the
// configuration folder, "name<TAB>type<TAB>value" a line, rewritten whole
// and atomically (temporary file, then rename) with mode 0600.
//
// A key's file is read only when it is a regular file that belongs to the
// user and is not writable by others; one that exists but cannot be read so
// is never rewritten (its values would be lost): reads and writes of that
// key fail, and openKey says why. Without a folder nothing is stored.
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
    void setDirectory(std::string directory) { directory_ = std::move(directory); }
    // Whether the key can be read and written; `why` says what is wrong.
    bool openKey(const std::string& subkey, std::string& why);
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
    // False, with `why`, when the key's file exists but cannot be used.
    bool load(const std::string& subkey, Key& key, std::string& why) const;
    bool store(const std::string& subkey, const Key& key) const;

    std::string directory_;
    std::mutex mutex_;
};

}  // namespace platform::posix

// LocalFiles held in memory, for driving the copy protocol without a disk.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "scp/copy_protocol.h"

namespace scp::test {

// One file or folder. A folder has no list of its own: its contents are the entries whose key
// begins with its path and a slash.
struct MemoryEntry {
    bool folder = false;
    std::string bytes;
    uint32_t mode = 0644;
    int64_t modified = 0;
    int64_t accessed = 0;
};

// The tree is a flat map from full path to entry, which tests fill and inspect directly. One file
// at a time is open, for reading or writing; open_ holds its key and at_ the read position.
class MemoryFiles final : public LocalFiles {
public:
    std::map<std::string, MemoryEntry> entries;
    std::set<std::string> readOnlyFolders;  // no file or folder can be made in them
    long readFailsAfter = -1;               // bytes read before a read fails; -1 never

    // Sets up an entry directly, without the checks on the parent that makeFolder() makes, and
    // replaces one already there.
    void folder(const std::string& path, uint32_t mode = 0755) { entries[path] = MemoryEntry{true, "", mode, 0, 0}; }
    void file(const std::string& path, const std::string& bytes, uint32_t mode = 0644, int64_t modified = 0) {
        // One time serves as both modification and access time.
        entries[path] = MemoryEntry{false, bytes, mode, modified, modified};
    }

    bool facts(const std::string& path, platform::files::FileFacts& facts, std::string& why) override {
        auto it = entries.find(path);
        if (it == entries.end()) {
            why = "No such file or directory";
            return false;
        }
        // Clears the caller's struct first, so that nothing from an earlier call is left in it.
        facts = platform::files::FileFacts{};
        facts.folder = it->second.folder;
        facts.regular = !it->second.folder;
        facts.size = it->second.bytes.size();
        facts.mode = it->second.mode;
        facts.modified = it->second.modified;
        facts.accessed = it->second.accessed;
        return true;
    }
    bool list(const std::string& path, std::vector<std::string>& names, std::string&) override {
        names.clear();
        // The slash in the prefix keeps a sibling such as t2 out of the list for t, and the search
        // for a further slash drops deeper entries: t/s is listed as s, while t/s/c is not. A path
        // without entries gives an empty list, not a failure.
        const std::string prefix = path + "/";
        for (const auto& [name, entry] : entries)
            if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos)
                names.push_back(name.substr(prefix.size()));
        // Unsorted on purpose: the sender sorts.
        std::reverse(names.begin(), names.end());
        return true;
    }
    bool openRead(const std::string& path, std::string& why) override {
        if (!entries.count(path)) {
            why = "No such file or directory";
            return false;
        }
        open_ = path;
        at_ = 0;
        return true;
    }
    long read(uint8_t* buffer, size_t length, std::string& why) override {
        const std::string& bytes = entries[open_].bytes;
        // Fails only once the limit is reached, so the bytes before it are still delivered. With a
        // limit of 2, a read of 3 bytes from "abcdef" returns "ab" and the next one returns -1.
        if (readFailsAfter >= 0 && at_ >= static_cast<size_t>(readFailsAfter)) {
            why = "Input/output error";
            return -1;
        }
        // At the end of the file this is 0, which callers can tell apart from the -1 of an error.
        size_t n = std::min(length, bytes.size() - at_);
        if (readFailsAfter >= 0) n = std::min(n, static_cast<size_t>(readFailsAfter) - at_);
        std::copy(bytes.begin() + static_cast<long>(at_), bytes.begin() + static_cast<long>(at_ + n), buffer);
        at_ += n;
        return static_cast<long>(n);
    }
    bool openWrite(const std::string& path, uint32_t mode, std::string& why) override {
        if (!creatable(path, why)) return false;
        // Adds an empty file entry if there is none. An existing file loses its bytes below and
        // takes the new mode.
        auto& entry = entries[path];
        if (entry.folder) {
            why = "Is a directory";
            return false;
        }
        entry.bytes.clear();
        entry.mode = mode;
        open_ = path;
        return true;
    }
    bool write(const uint8_t* data, size_t length, std::string&) override {
        // Needs an earlier openWrite(): open_ is the key, and indexing the map would otherwise add
        // an entry under an empty name.
        entries[open_].bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool close(std::string&) override {
        open_.clear();
        ++closes;
        return true;
    }
    bool makeFolder(const std::string& path, uint32_t mode, std::string& why) override {
        if (!creatable(path, why)) return false;
        folder(path, mode);
        return true;
    }
    bool setTimes(const std::string& path, int64_t modified, int64_t accessed, std::string&) override {
        entries[path].modified = modified;
        entries[path].accessed = accessed;
        return true;
    }
    bool setMode(const std::string& path, uint32_t mode, std::string&) override {
        entries[path].mode = mode;
        return true;
    }

    // Lets a test check that a copy that broke off still closed its file.
    int closes = 0;

private:
    // Looks at the part of the path before the last slash. For target/ro/file that is target/ro,
    // which must be an existing folder and not among the read-only ones. A path without a slash
    // has the parent ".", which needs no entry but can still be made read-only.
    bool creatable(const std::string& path, std::string& why) {
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
        if (readOnlyFolders.count(parent)) {
            why = "Permission denied";
            return false;
        }
        if (slash != std::string::npos && (!entries.count(parent) || !entries[parent].folder)) {
            why = "No such file or directory";
            return false;
        }
        return true;
    }

    std::string open_;
    size_t at_ = 0;
};

}  // namespace scp::test

/*
 * Keeps named, typed values in one text file per key and holds nothing in memory between calls.
 * Each public operation takes the mutex, parses the key's whole file into a map, then answers from
 * that map or changes it and writes the whole file back. Tabs separate the fields and newlines the
 * entries, so names and data are escaped on the way out and unescaped on the way in. The private
 * load and store take no lock themselves and rely on their caller holding it.
 */
#include "platform/posix/registry_store.h"

#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace platform::posix {

namespace {

// Bytes a key's file may hold: far more than any real store.
constexpr size_t STORE_MAX = size_t(64) << 20;

const char* typeName(uint32_t type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_BINARY: return "binary";
    case REG_DWORD: return "dword";
    default: return nullptr;
    }
}

// Reverses typeName and also reads the decimal form that store writes for unnamed types, so "7"
// gives 7. Text that is no number gives 0.
uint32_t typeFromName(const std::string& name) {
    if (name == "sz") return REG_SZ;
    if (name == "binary") return REG_BINARY;
    if (name == "dword") return REG_DWORD;
    return static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Control bytes must not reach the file raw, since a tab or newline inside a value would split the
// entry: a tab (0x09) becomes \x09.
std::string RegistryStore::escape(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so bytes from 0x80 up pass through unchanged instead of comparing as negative and
    // indexing before the hex table.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string RegistryStore::unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
        } else if (text[i + 1] == '\\') {
            out.push_back('\\');
            // Needs two hex digits after the x: in \x41 at i = 0 the last digit is at index 3 of
            // 4. The loop's own increment steps over the fourth character.
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size() + 0 && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else {
            // An unknown or cut-off escape keeps its backslash, and the characters after it are
            // read as ordinary text.
            out.push_back(text[i]);
        }
    }
    return out;
}

// Separators become underscores, so the subkey a\b maps to the file a_b directly in the folder.
std::string RegistryStore::pathOf(const std::string& subkey) const {
    std::string file = subkey.empty() ? std::string("registry") : subkey;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    return directory_ + "/" + file;
}

bool RegistryStore::load(const std::string& subkey, Key& key, std::string& why) const {
    key.clear();
    if (directory_.empty()) {
        why = "no configuration folder";
        return false;
    }
    const std::string path = pathOf(subkey);
    std::string text;
    switch (files::readFileText(path, STORE_MAX, true, text, why)) {
    case files::ReadResult::OK: break;
    // A key without a file is a valid empty key, which lets the first write create it.
    case files::ReadResult::MISSING: return true;
    case files::ReadResult::NOT_REGULAR: why = path + " is not a regular file"; return false;
    case files::ReadResult::TOO_LARGE: why = path + " is too large"; return false;
    case files::ReadResult::NOT_PRIVATE: why = path + " is not owned by you or is writable by others"; return false;
    case files::ReadResult::FAILED: why = path + ": " + why; return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find('\t');
        if (a == std::string::npos) continue;
        // Only the first two tabs split the line; lines with fewer are skipped and, like comments,
        // vanish at the next rewrite.
        size_t b = line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        RegValue v;
        v.type = typeFromName(line.substr(a + 1, b - a - 1));
        v.data = unescape(line.substr(b + 1));
        // When a name is repeated, the last line wins.
        key[unescape(line.substr(0, a))] = v;
    }
    return true;
}

bool RegistryStore::store(const std::string& subkey, const Key& key) const {
    std::ostringstream out;
    out << "# Dovrel settings store: name, type and value on each line\n";
    for (const auto& [name, value] : key) {
        const char* t = typeName(value.type);
        // The temporary string from to_string lives until the end of the whole statement, so its
        // c_str stays valid while it is printed.
        out << escape(name) << '\t' << (t ? t : std::to_string(value.type).c_str()) << '\t' << escape(value.data)
            << '\n';
    }
    return files::writeTextFileAtomic(pathOf(subkey), out.str());
}

bool RegistryStore::openKey(const std::string& subkey, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    return load(subkey, key, why);
}

bool RegistryStore::read(const std::string& subkey, const std::string& name, RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    std::string why;
    if (!load(subkey, key, why)) return false;
    auto it = key.find(name);
    if (it == key.end()) return false;
    value = it->second;
    return true;
}

// The lock spans both load and store, so concurrent writes through this object cannot lose each
// other's values.
bool RegistryStore::write(const std::string& subkey, const std::string& name, const RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    std::string why;
    if (!load(subkey, key, why)) return false;
    key[name] = value;
    return store(subkey, key);
}

bool RegistryStore::remove(const std::string& subkey, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    std::string why;
    if (!load(subkey, key, why)) return false;
    // An absent name returns false without rewriting the file.
    if (key.erase(name) == 0) return false;
    return store(subkey, key);
}

bool RegistryStore::list(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before loading, so a failed call leaves no old entries; on success they come sorted
    // by name.
    values.clear();
    Key key;
    std::string why;
    if (!load(subkey, key, why)) return false;
    for (auto& [name, value] : key) values.emplace_back(name, value);
    return true;
}

}  // namespace platform::posix

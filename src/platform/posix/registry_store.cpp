#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform::posix {

namespace {

const char* typeName(uint32_t type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_BINARY: return "binary";
    case REG_DWORD: return "dword";
    default: return nullptr;
    }
}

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

std::string RegistryStore::escape(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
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
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size() + 0 && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string RegistryStore::pathOf(const std::string& subkey) const {
    std::string file = subkey.empty() ? std::string("registry") : subkey;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    return directory_ + "/" + file;
}

RegistryStore::Key RegistryStore::load(const std::string& subkey) const {
    Key key;
    std::ifstream in(pathOf(subkey), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find('\t');
        if (a == std::string::npos) continue;
        size_t b = line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        RegValue v;
        v.type = typeFromName(line.substr(a + 1, b - a - 1));
        v.data = unescape(line.substr(b + 1));
        key[unescape(line.substr(0, a))] = v;
    }
    return key;
}

bool RegistryStore::store(const std::string& subkey, const Key& key) const {
    std::ostringstream out;
    out << "# Dovrel settings store: name, type and value on each line\n";
    for (const auto& [name, value] : key) {
        const char* t = typeName(value.type);
        out << escape(name) << '\t' << (t ? t : std::to_string(value.type).c_str()) << '\t'
            << escape(value.data) << '\n';
    }
    return writeFileAtomically(pathOf(subkey), out.str());
}

bool RegistryStore::read(const std::string& subkey, const std::string& name, RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key = load(subkey);
    auto it = key.find(name);
    if (it == key.end()) return false;
    value = it->second;
    return true;
}

bool RegistryStore::write(const std::string& subkey, const std::string& name, const RegValue& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key = load(subkey);
    key[name] = value;
    return store(subkey, key);
}

bool RegistryStore::remove(const std::string& subkey, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key = load(subkey);
    if (key.erase(name) == 0) return false;
    return store(subkey, key);
}

bool RegistryStore::list(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values.clear();
    for (auto& [name, value] : load(subkey)) values.emplace_back(name, value);
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& data) {
    std::string temp = path + ".tmp" + std::to_string(getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform::posix

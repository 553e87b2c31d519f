#include "sessions/host_key_cache.h"

#include <cstring>

#include "platform/platform.h"

namespace sessions {

std::string escapeHostName(const std::string& host) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(host.size() * 3 + 1);
    for (size_t i = 0; i < host.size(); ++i) {
        auto c = static_cast<unsigned char>(host[i]);
        bool escape = c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' || c < 32 || c > 126 ||
                      (i == 0 && c == '.');
        if (escape) {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

HostKeyStatus checkHostKey(const std::string& keyText, const std::string& host, std::string* why) {
    // A cache that exists but cannot be read is never rewritten: storing one
    // key would replace every entry it holds.
    std::string reason;
    if (!platform::sys().regOpenKey(HOST_KEY_SUBKEY, reason)) {
        if (why) *why = reason;
        return HostKeyStatus::UNAVAILABLE;
    }
    platform::RegValue stored;
    if (!platform::sys().regRead(HOST_KEY_SUBKEY, escapeHostName(host), stored)) return HostKeyStatus::NOT_CACHED;
    if (stored.type != platform::REG_SZ) return HostKeyStatus::NOT_CACHED;
    // A stored text longer than ours would not fit the read buffer, which
    // the registry reports as "more data": a different key.
    if (stored.data.size() + 1 > keyText.size() + 1) return HostKeyStatus::DIFFERENT;
    return std::strcmp(stored.data.c_str(), keyText.c_str()) == 0 ? HostKeyStatus::MATCH : HostKeyStatus::DIFFERENT;
}

const char* hostKeyQuestion(HostKeyStatus status) {
    switch (status) {
    case HostKeyStatus::UNAVAILABLE:
        return "Dovrel was unable to open the host key cache\n\rin the registry. There is thus no way to tell\n\r"
               "if the remote host is what you think it is.\n\rConnect anyway? ";
    case HostKeyStatus::NOT_CACHED:
        return "This host's host key is not cached in the\n\rregistry. Do you want to add it to the cache\n\r"
               "and carry on connecting? ";
    case HostKeyStatus::DIFFERENT:
        return "This host's host key is different from the\n\rone cached in the registry! Someone may be\n\r"
               "impersonating this host for malicious reasons;\n\ralternatively, the host key may have changed\n\r"
               "due to sloppy system administration.\n\rReplace key in registry and connect? ";
    default:
        return "";
    }
}

void storeHostKey(const std::string& keyText, const std::string& host) {
    platform::RegValue value;
    value.type = platform::REG_SZ;
    value.data = keyText;
    (void)platform::sys().regWrite(HOST_KEY_SUBKEY, escapeHostName(host), value);
}

}  // namespace sessions

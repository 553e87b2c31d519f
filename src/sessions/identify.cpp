#include "sessions/identify.h"

#include <cstdio>

#include "sessions/address.h"

namespace sessions {

std::string clientVersionFor(const std::string& serverVersion) {
    size_t dot = serverVersion.find('.');
    int major = parseDecimal(serverVersion.c_str());
    int minor = dot == std::string::npos ? 0 : parseDecimal(serverVersion.c_str() + dot + 1);
    bool higher = major > 1 || (major == 1 && minor > 5);
    return higher ? "1.5" : serverVersion;
}

bool identify(IdentifyStream& stream, Identification& result) {
    static const char magic[4] = {'S', 'S', 'H', '-'};
    uint8_t c = 0;
    for (char expected : magic)
        if (!stream.readByte(c) || c != static_cast<uint8_t>(expected)) return false;

    std::string line = "SSH-";
    std::string version;
    auto keep = [&line](uint8_t byte) {
        if (line.size() < static_cast<size_t>(SERVER_LINE_MAX)) line += static_cast<char>(byte);
    };
    // Every byte up to the next '-' is the version, a line feed included.
    for (;;) {
        if (!stream.readByte(c)) return false;
        keep(c);
        if (c == '-') break;
        if (version.size() < static_cast<size_t>(SERVER_VERSION_MAX)) version += static_cast<char>(c);
    }
    do {
        if (!stream.readByte(c)) return false;
        keep(c);
    } while (c != 10);
    // The last stored character goes (the line feed of a line that fitted);
    // a carriage return before it stays.
    line.pop_back();

    result.serverLine = line;
    size_t dot = version.find('.');
    if (dot != std::string::npos && dot > 0 && version.find_first_not_of("0123456789") == dot &&
        parseDecimal(version.c_str()) == 2) {
        result.onlyProtocol2 = true;
        result.clientLine.clear();
        return true;
    }
    result.onlyProtocol2 = false;
    result.clientLine = "SSH-" + clientVersionFor(version) + "-Orchane\n";
    return stream.write(result.clientLine.data(), result.clientLine.size());
}

}  // namespace sessions

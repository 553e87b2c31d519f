#include "sessions/host_profiles.h"

#include "console/settings.h"

namespace sessions {

std::vector<std::string> lineWords(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

int profileIndex(const std::string& name) {
    const console::Settings& s = console::settings;
    if (name.empty()) return -1;
    const int count = s.hostCount < console::HOST_LIST_MAX ? s.hostCount : console::HOST_LIST_MAX;
    for (int i = 0; i < count; ++i)
        if (name == s.hostNames[i]) return i;
    return -1;
}

bool applyProfile(std::string& target, ConnectOptions& options) {
    const int i = profileIndex(target);
    if (i < 0) return false;
    const std::vector<std::string> words = lineWords(console::settings.hostOptions[i]);
    size_t index = 0;
    ConnectOptions stored;
    std::string error;
    // Checked when the entry was added.
    readConnectOptions(words, index, stored, error);
    target = console::settings.hostList[i];
    options = overlayOptions(stored, options);
    return true;
}

std::string profileOptionsText(int index) {
    if (index < 0 || index >= console::HOST_LIST_MAX) return std::string();
    return console::settings.hostOptions[index];
}

}  // namespace sessions

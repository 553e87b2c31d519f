/*
 * Stores the recalled addresses as a plain text file, one per line, and reads them back. Nothing
 * is cached between calls: rememberAddress reads the list again through addressHistory, edits it
 * in memory and writes the whole of it back. Both take their path from addressHistoryPath, and an
 * empty path turns both off.
 */
#include "sessions/address_history.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/platform.h"

namespace sessions {

namespace {

// Room for every entry at the longest the prompt takes, and line ends.
constexpr size_t HISTORY_BYTES_MAX = ADDRESS_HISTORY_MAX * 260 * 2;

}  // namespace

std::string addressHistoryPath() {
    const std::string folder = platform::sys().moduleDirectory();
    if (folder.empty()) return folder;
    return folder + platform::sys().pathSeparator() + ADDRESS_HISTORY_FILE;
}

std::vector<std::string> addressHistory() {
    std::vector<std::string> entries;
    const std::string path = addressHistoryPath();
    if (path.empty()) return entries;
    std::string text, why;
    if (platform::files::readFileText(path, HISTORY_BYTES_MAX, true, text, why) != platform::files::ReadResult::OK)
        return entries;
    size_t start = 0;
    while (start < text.size() && static_cast<int>(entries.size()) < ADDRESS_HISTORY_MAX) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only what the prompt could have taken: printable, no control bytes.
        const bool printable = std::none_of(line.begin(), line.end(),
                                            [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
        // The file runs from newest to oldest, so of two equal lines the newer one is kept. Lines
        // skipped here do not count towards the limit.
        if (!line.empty() && printable && std::find(entries.begin(), entries.end(), line) == entries.end())
            entries.push_back(line);
        start = end + 1;
    }
    return entries;
}

bool rememberAddress(const std::string& line) {
    const std::string path = addressHistoryPath();
    // An address with a line break in it would come back as two entries at the next read.
    if (path.empty() || line.empty() || line.find_first_of("\r\n") != std::string::npos) return false;
    std::vector<std::string> entries = addressHistory();
    // Erasing before inserting moves a known address to the front: with a, b, c stored,
    // remembering c gives c, a, b.
    entries.erase(std::remove(entries.begin(), entries.end(), line), entries.end());
    entries.insert(entries.begin(), line);
    if (static_cast<int>(entries.size()) > ADDRESS_HISTORY_MAX) entries.resize(ADDRESS_HISTORY_MAX);
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    std::string why;
    return platform::files::writeTextFileAtomic(path, text, why);
}

}  // namespace sessions

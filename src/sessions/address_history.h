// The addresses connected to, newest first, as the address prompt's Up and
// Down walk them and its Tab completes from them. Kept in the configuration
// folder ("address_history", one line each, readable by the user alone and
// replaced whole on every change), so every console and every later run
// sees the same list; without a configuration folder there is none.
#pragma once

#include <string>
#include <vector>

namespace sessions {

constexpr int ADDRESS_HISTORY_MAX = 100;
constexpr const char* ADDRESS_HISTORY_FILE = "address_history";

// The file's path; empty when there is no configuration folder.
std::string addressHistoryPath();
// The entries, newest first (none when the file is missing or unreadable).
std::vector<std::string> addressHistory();
// Puts `line` first, dropping an older copy and what lies past the
// ADDRESS_HISTORY_MAX newest; false when the file could not be written.
bool rememberAddress(const std::string& line);

}  // namespace sessions

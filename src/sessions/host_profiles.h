// Host profiles: entries of the host list with a name, whose connect
// options are kept with the address (`addhost -n NAME [options] address`).
// A word given to connect to is looked up among the names first.
#pragma once

#include <string>
#include <vector>

#include "sessions/connect_options.h"

namespace sessions {

// The blank-separated words of a line.
std::vector<std::string> lineWords(const std::string& line);

// The host list index of the profile named `name`, or -1.
int profileIndex(const std::string& name);

// When `target` names a profile: `target` becomes its address and `options`
// its options with those in `options` over them (true). False, with the
// two unchanged, for any other word.
bool applyProfile(std::string& target, ConnectOptions& options);

// The options of entry `index` as `hostlist` and `save` show them ("" for
// none).
std::string profileOptionsText(int index);

}  // namespace sessions

// The host key cache: per host name as the user typed it, the text form of
// the host key that host presented, kept in the registry subkey
// "SshHostKeys". A lookup tells whether the key is known, unknown or
// different and gives the question to put to the user; a yes stores it.
#pragma once

#include <string>

namespace sessions {

constexpr const char* HOST_KEY_SUBKEY = "SshHostKeys";

enum class HostKeyStatus { MATCH, UNAVAILABLE, NOT_CACHED, DIFFERENT };

// The registry value name of a host: a space, '\', '*', '?', '%', bytes
// outside 32..126 and a '.' in the first position become "%XX".
std::string escapeHostName(const std::string& host);

// Looks `keyText` up under `host`. UNAVAILABLE when the cache cannot be
// opened, also when it exists but cannot be read (it is then never
// rewritten); `why`, when given, then says what is wrong.
HostKeyStatus checkHostKey(const std::string& keyText, const std::string& host, std::string* why = nullptr);

// The question shown for a status other than MATCH ("" for MATCH).
const char* hostKeyQuestion(HostKeyStatus status);

// Stores `keyText` under `host`, replacing what was there. A failed write is
// not reported (the connection goes on either way).
void storeHostKey(const std::string& keyText, const std::string& host);

}  // namespace sessions

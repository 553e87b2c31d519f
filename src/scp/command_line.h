// The copier's command line:
//   dovrel-scp [-BCpqrv] [-c cipher] [-i identity_file] [-l limit]
//              [-o option] [-P port] source ... target
// where a remote file is [user@]host:path.
#pragma once

#include <string>
#include <vector>

#include "sessions/connect_options.h"

namespace scp {

// One source or the target.
struct Location {
    bool remote = false;
    std::string user;  // empty when none is named
    std::string host;  // without the brackets of an IPv6 address
    std::string path;  // the local path, or the remote one after ':'
};
// "[user@]host:path" is remote ("[::1]:path" for an IPv6 address); a
// ':' after a '/' or at the start leaves a path local, and so, with
// `windows`, do "C:..." and "\\server\share".
Location parseLocation(const std::string& text, bool windows);

struct CopyCommandLine {
    sessions::ConnectOptions options;  // -C -c -i -o -P -v -B
    bool recursive = false;            // -r
    bool preserve = false;             // -p
    bool quiet = false;                // -q: no progress meter
    int limitKbits = 0;                // -l, Kbit/s; 0 for none
    std::vector<std::string> sources;
    std::string target;
};

std::string copyUsageText();

// False with `error` (empty when only the usage is to be shown).
bool parseCopyCommandLine(const std::vector<std::string>& args, CopyCommandLine& line, std::string& error);

}  // namespace scp

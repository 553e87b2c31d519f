/*
 * Turns the copier's argument words into a CopyCommandLine, and splits a single word into user,
 * host and path. parseCopyCommandLine reads the option letters first and passes the ones about the
 * connection to the readers in sessions, then keeps the remaining words unparsed as sources and
 * target. The caller runs parseLocation on those words afterwards, because the answer depends on
 * whether Windows names are in use.
 */
#include "scp/command_line.h"

#include <cstdlib>

namespace scp {

namespace {

bool driveLetter(const std::string& text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// An option of the connection read with the ssh mode's own table.
bool connectOption(CopyCommandLine& line, const std::string& letter, const std::string& value, std::string& error) {
    // The letter and its value are laid out as the words of an ssh command line. The reader moves
    // index past what it used, so an index short of the end means the value was not taken as this
    // option's argument.
    std::vector<std::string> words{letter};
    if (!value.empty() || letter != "-C") words.push_back(value);
    size_t index = 0;
    const sessions::OptionStatus status = sessions::readConnectOptions(words, index, line.options, error);
    if (status == sessions::OptionStatus::FAILED) return false;
    if (index != words.size()) {
        error = "bad argument for " + letter + ": " + value;
        return false;
    }
    return true;
}

bool parseLimit(const std::string& value, int& limit) {
    // Nine digits at most keep n within an int: the largest value is 999999999.
    if (value.empty() || value.size() > 9) return false;
    int n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    // Zero is refused because limitKbits uses 0 for "no limit".
    if (n <= 0) return false;
    limit = n;
    return true;
}

}  // namespace

Location parseLocation(const std::string& text, bool windows) {
    Location local;
    local.path = text;
    if (text.empty() || text[0] == ':') return local;
    // With `windows`, "c:notes" is a path on drive C; without it, the same text is the path
    // "notes" on host "c".
    if (windows && (driveLetter(text) || text.rfind("\\\\", 0) == 0)) return local;
    size_t colon = std::string::npos;
    bool bracket = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bracket) {
            if (c == ']') bracket = false;
            continue;
        }
        // A bracket counts only where a host can begin, and the colons inside it are skipped:
        // "[::1]:a" is cut at index 5, giving host "::1" and path "a".
        if (c == '[' && (i == 0 || text[i - 1] == '@')) {
            bracket = true;
            continue;
        }
        if (c == '/' || (windows && c == '\\')) return local;
        if (c == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return local;
    Location remote;
    remote.remote = true;
    std::string host = text.substr(0, colon);
    remote.path = text.substr(colon + 1);
    // The last '@' before any bracket ends the user, so "a@b@h:f" has user "a@b" and host "h".
    const size_t at = host.rfind('@', host.find('[') == std::string::npos ? std::string::npos : host.find('['));
    if (at != std::string::npos) {
        remote.user = host.substr(0, at);
        host.erase(0, at + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // An empty host, as in "user@:x", or a stray bracket makes the whole text a local path again.
    if (host.empty() || host.find_first_of("[]") != std::string::npos) return local;
    remote.host = host;
    return remote;
}

std::string copyUsageText() {
    return "usage: dovrel-scp [-BCpqrv] [-c cipher] [-i identity_file] [-l limit] [-o option]\n"
           "                  [-P port] source ... target\n";
}

bool parseCopyCommandLine(const std::vector<std::string>& args, CopyCommandLine& line, std::string& error) {
    error.clear();
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        // Letters may be joined. A flag's `continue` goes on to the next letter, while a letter
        // with a value leaves the switch and takes the rest of the word or the next word: "-rP22"
        // and "-r -P 22" mean the same.
        for (size_t j = 1; j < word.size(); ++j) {
            const char letter = word[j];
            switch (letter) {
            case 'B': line.options.batchMode = true; continue;
            case 'C': line.options.compression = true; continue;
            case 'p': line.preserve = true; continue;
            case 'q': line.quiet = true; continue;
            case 'r': line.recursive = true; continue;
            case 'v': line.options.verbose = true; continue;
            case 'c':
            case 'i':
            case 'l':
            case 'o':
            case 'P': break;
            default: error = std::string("unknown option -- ") + letter; return false;
            }
            std::string value = word.substr(j + 1);
            if (value.empty()) {
                if (i + 1 >= args.size()) {
                    error = std::string("option requires an argument -- ") + letter;
                    return false;
                }
                value = args[++i];
            }
            bool ok = true;
            switch (letter) {
            case 'c': ok = connectOption(line, "-c", value, error); break;
            case 'i': ok = connectOption(line, "-i", value, error); break;
            // The port is -P here because -p means preserve; the ssh table knows it as -p.
            case 'P': ok = connectOption(line, "-p", value, error); break;
            case 'o': ok = sessions::applyConfigOption(line.options, value, error); break;
            case 'l':
                ok = parseLimit(value, line.limitKbits);
                if (!ok) error = "bad limit: " + value;
                break;
            default: break;
            }
            if (!ok) return false;
            break;
        }
    }
    // With fewer than two words left, error stays empty, so the caller shows only the usage.
    if (args.size() - i < 2) return false;
    line.sources.assign(args.begin() + static_cast<long>(i), args.end() - 1);
    line.target = args.back();
    return true;
}

}  // namespace scp

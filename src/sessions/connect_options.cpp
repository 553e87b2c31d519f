/*
 * Turns option words and Name=value settings into ConnectOptions, and writes options and forwards
 * back as text. The OPTIONS table drives both directions: readConnectOptions looks up each letter
 * there and calls the row's apply function, while the usage and help texts are built from the same
 * rows. The -o row leads to applyConfigOption, which reuses several of the same setters. Forward
 * specs are split by splitFields, checked field by field and handed over only when the whole text
 * is valid. overlayOptions finally merges a base set with a typed one.
 */
#include "sessions/connect_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "crypto/cipher.h"
#include "platform/key_names.h"
#include "terminal/encoding.h"

namespace sessions {

namespace {

// Takes decimal digits only, without sign or blanks, and leaves `port` untouched on failure. A
// `low` of 0 lets a local listening port be 0; the other callers start at 1.
bool parsePort(const std::string& text, int low, int& port) {
    // Five digits keep the value at 99999 or below, so it cannot overflow before the range check:
    // 70000 passes here and fails there.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > 65535) return false;
    port = value;
    return true;
}

// Splits at ':' outside brackets; a bracketed field loses its brackets.
bool splitFields(const std::string& text, std::vector<std::string>& fields) {
    // "[::1]:8080:web:80" gives "::1", "8080", "web" and "80". Empty text gives one empty field,
    // and "a::b" an empty one in the middle; the callers refuse those when they check each field.
    fields.clear();
    size_t i = 0;
    while (true) {
        std::string field;
        if (i < text.size() && text[i] == '[') {
            const size_t close = text.find(']', i);
            if (close == std::string::npos) return false;
            field = text.substr(i + 1, close - i - 1);
            if (field.empty()) return false;
            i = close + 1;
            // Only a ':' or the end may follow the bracket, so "[::1]x:80" is refused.
            if (i < text.size() && text[i] != ':') return false;
        } else {
            const size_t colon = text.find(':', i);
            field = text.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
            // A bracket that does not open its field is an error, as in "a[b]:80".
            if (field.find_first_of("[]") != std::string::npos) return false;
            i = colon == std::string::npos ? text.size() : colon;
        }
        fields.push_back(field);
        if (i >= text.size()) return true;
        ++i;  // the ':'
        // A ':' at the very end is refused, so "80:" fails here, while ":80" yields an empty first
        // field.
        if (i >= text.size()) return false;
    }
}

// The setters share one signature so that OPTIONS can point to them. Switches without an argument
// leave the value unnamed, and a setter that returns false has put the reason in `error`.
bool setCompression(ConnectOptions& options, const std::string&, std::string&) {
    options.compression = true;
    return true;
}

bool setCipher(ConnectOptions& options, const std::string& value, std::string& error) {
    const crypto::CipherInfo* cipher = crypto::cipherNamed(value);
    if (!cipher) {
        error = "unknown cipher: " + value + " (supported are des, 3des, blowfish)";
        return false;
    }
    options.cipher = cipher->setting;
    return true;
}

bool setIdentity(ConnectOptions& options, const std::string& value, std::string&) {
    // overlayOptions goes by this flag and not by the name, so even an empty identity typed with
    // -i replaces the base's.
    options.identitySet = true;
    options.identity = value;
    return true;
}

bool setLogin(ConnectOptions& options, const std::string& value, std::string& error) {
    // overlayOptions reads an empty login as none given, so an empty name could not be told from a
    // missing one.
    if (value.empty()) {
        error = "empty login name";
        return false;
    }
    options.login = value;
    return true;
}

bool setPort(ConnectOptions& options, const std::string& value, std::string& error) {
    if (parsePort(value, 1, options.port)) return true;
    error = "bad port: " + value;
    return false;
}

bool addForward(ConnectOptions& options, const std::string& value, std::string& error) {
    ForwardSpec spec;
    if (!parseForwardSpec(value, spec)) {
        error = "bad forward (want [bind_address:]port:host:hostport): " + value;
        return false;
    }
    options.forwards.push_back(spec);
    return true;
}

bool addRemoteForward(ConnectOptions& options, const std::string& value, std::string& error) {
    RemoteForwardSpec spec;
    if (!parseRemoteForwardSpec(value, spec, error)) return false;
    options.remoteForwards.push_back(spec);
    return true;
}

bool addDynamicForward(ConnectOptions& options, const std::string& value, std::string& error) {
    ForwardSpec spec;
    if (!parseDynamicSpec(value, spec)) {
        error = "bad dynamic forward (want [bind_address:]port): " + value;
        return false;
    }
    // Dynamic forwards share the list with the local ones; the `kind` that parseDynamicSpec sets
    // tells them apart.
    options.forwards.push_back(spec);
    return true;
}

bool setAllAddresses(ConnectOptions& options, const std::string&, std::string&) {
    options.allAddresses = true;
    return true;
}

bool setPtyForce(ConnectOptions& options, const std::string&, std::string&) {
    // Counts the letters: after -T the first t gives 1 and a second gives 2, so a later -t undoes
    // an earlier -T.
    options.ptyForce = options.ptyForce < 0 ? 1 : options.ptyForce + 1;
    return true;
}

bool setNoPty(ConnectOptions& options, const std::string&, std::string&) {
    // Replaces whatever count -t has reached, so the last of the two letters wins.
    options.ptyForce = -1;
    return true;
}

bool setNullInput(ConnectOptions& options, const std::string&, std::string&) {
    options.nullInput = true;
    return true;
}

bool setNoCommand(ConnectOptions& options, const std::string&, std::string&) {
    options.noCommand = true;
    return true;
}

bool setQuiet(ConnectOptions& options, const std::string&, std::string&) {
    options.quiet = true;
    return true;
}

bool setVerbose(ConnectOptions& options, const std::string&, std::string&) {
    options.verbose = true;
    return true;
}

bool setEscape(ConnectOptions& options, const std::string& value, std::string& error) {
    if (value == "none") {
        options.escapeChar = -1;
        return true;
    }
    if (value.size() == 1) {
        // The cast keeps bytes above 127 positive: 0xFF is stored as 255 and not as the -1 that
        // means no escape character.
        options.escapeChar = static_cast<unsigned char>(value[0]);
        return true;
    }
    // ^X names a control character, as ssh writes it.
    if (value.size() == 2 && value[0] == '^' && value[1] >= '@' && value[1] <= '_') {
        // The low five bits give the control code: "^]" is 0x5D & 0x1F = 0x1D, and "^@" is 0.
        // Lower case letters lie past '_', so "^c" is refused.
        options.escapeChar = value[1] & 0x1F;
        return true;
    }
    error = "bad escape character: " + value;
    return false;
}

// Ignores case and leaves `result` as it was when the word is neither yes nor no.
bool yesNo(const std::string& value, bool& result) {
    std::string v;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the inner cast.
    for (char c : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "yes") result = true;
    else if (v == "no") result = false;
    else return false;
    return true;
}

// Joins -o to the settings, so "-o Port=2222" ends in the same setter as "-p 2222".
bool setConfigOption(ConnectOptions& options, const std::string& value, std::string& error) {
    return applyConfigOption(options, value, error);
}

// Fills the status of rows that have an apply function; readConnectOptions returns a row's status
// only when it has none or its long name was typed.
constexpr OptionStatus CONNECTS = OptionStatus::ADDRESS;

// Row order is the order of the help and usage texts. Naming an argument makes the parser take
// one, and a null apply function makes it stop with the row's status. The trailing true marks
// options refused outside the program's own command line. A line break in a summary is indented by
// optionsText.
const OptionInfo OPTIONS[] = {
    {'C', nullptr, nullptr, false, "compress the session (the compression setting's level, or 6)", setCompression,
     CONNECTS},
    {'c', nullptr, "cipher", false, "3des, blowfish or des", setCipher, CONNECTS},
    {'i', nullptr, "identity_file", false, "log in with this SSH-1 RSA key before the password", setIdentity, CONNECTS},
    {'l', nullptr, "login", false, "the user name for addresses that name none", setLogin, CONNECTS},
    {'p', nullptr, "port", false, "the port for addresses that name none", setPort, CONNECTS},
    {'L', nullptr, "[bind_address:]port:host:hostport", true,
     "forward a local port (on 127.0.0.1 unless a bind address\nis given) to host:hostport from the server; "
     "repeatable",
     addForward, CONNECTS},
    {'R', nullptr, "port:host:hostport", true, "forward a port of the server to host:hostport from here;\nrepeatable",
     addRemoteForward, CONNECTS},
    {'D', nullptr, "[bind_address:]port", true,
     "a SOCKS 4, 4a and 5 server on a local port (on 127.0.0.1\nunless a bind address is given); each request is\n"
     "connected from the server; repeatable",
     addDynamicForward, CONNECTS},
    {'g', nullptr, nullptr, false, "let other hosts connect to local and dynamic forwards\n(they listen on 0.0.0.0)",
     setAllAddresses, CONNECTS},
    {'o', nullptr, "Name=value", true,
     "an ssh_config setting: BatchMode, StrictHostKeyChecking,\nConnectTimeout, Port, User, IdentityFile, Cipher,\n"
     "Compression, LocalForward; Encoding (koi8-r, win-1251,\nutf-8) and Term for the console of the session",
     setConfigOption, CONNECTS},
    {'T', nullptr, nullptr, false, "run the command without a pty", setNoPty, CONNECTS, true},
    {'t', nullptr, nullptr, false, "ask for a pty (-tt: also without a local terminal)", setPtyForce, CONNECTS, true},
    {'n', nullptr, nullptr, false, "read standard input from the null device", setNullInput, CONNECTS, true},
    {'N', nullptr, nullptr, false, "no command (needs protocol 2: refused)", setNoCommand, CONNECTS, true},
    {'q', nullptr, nullptr, false, "print no warnings", setQuiet, CONNECTS, true},
    {'v', nullptr, nullptr, false, "write the session's log lines to standard error", setVerbose, CONNECTS, true},
    {'e', nullptr, "char", false, "the escape character with a pty (~), or none", setEscape, CONNECTS, true},
    {'h', "--help", nullptr, false, "show this text and exit", nullptr, OptionStatus::HELP},
    {'V', "--version", nullptr, false, "show the version and exit", nullptr, OptionStatus::VERSION},
};

const OptionInfo* optionOfLetter(char letter) {
    for (const OptionInfo& o : OPTIONS)
        if (o.letter == letter) return &o;
    return nullptr;
}

// Words joined by blanks, `separator` after each but the last, starting at
// `column`; a line is broken with `lineBreak` before a word that would pass
// column 80, and the next line goes on at `indentWidth`.
std::string wrapped(const std::vector<std::string>& words, const char* separator, size_t column,
                    const std::string& lineBreak, size_t indentWidth) {
    constexpr size_t WIDTH = 80;
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < words.size(); ++i) {
        // The separator is part of the word, so it counts towards the width and stays at the end
        // of its line.
        const std::string word = words[i] + (i + 1 < words.size() ? separator : "");
        // The 1 is the blank before the word: at column 70 a word of 9 still fits and one of 10
        // moves down. A word that starts the text is placed even if it is too long.
        if (!lineStart && column + 1 + word.size() > WIDTH) {
            out += lineBreak;
            // `lineBreak` already carries the indentation, so only the count is set here.
            column = indentWidth;
        } else if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

// "[bind_address:]port" as `help connect` writes it: "[<bind_address>:]<port>".
std::string angled(const char* argument) {
    std::string out;
    bool inName = false;
    // The loop also visits the terminating zero, so that a name at the very end gets its '>'
    // before the return: "Name=value" becomes "<Name>=<value>".
    for (const char* p = argument;; ++p) {
        const bool nameChar = *p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_');
        if (nameChar && !inName) out += '<';
        if (!nameChar && inName) out += '>';
        inName = nameChar;
        if (!*p) return out;
        out += *p;
    }
}

}  // namespace

std::span<const OptionInfo> connectOptionTable() { return OPTIONS; }

std::string usageText() {
    std::vector<std::string> items;
    for (const OptionInfo& o : OPTIONS) {
        std::string item = std::string("[-") + o.letter;
        if (o.longName) item += std::string(" | ") + o.longName;
        if (o.argument) item += std::string(" ") + o.argument;
        item += o.repeatable ? "]..." : "]";
        items.push_back(item);
    }
    items.push_back("[address ...]");
    const std::string first = "Usage: dovrel ";
    // The length of the prefix serves as start column, as the blanks after a break and as indent,
    // so continuation lines begin under the first option.
    return first + wrapped(items, "", first.size(), "\n" + std::string(first.size(), ' '), first.size()) + "\n" +
           "       dovrel -T | -t [option ...] address [command ...]\n";
}

std::string optionsText() {
    constexpr size_t TEXT_COLUMN = 22;
    const std::string indent(TEXT_COLUMN, ' ');
    std::string out;
    for (const OptionInfo& o : OPTIONS) {
        std::string head = std::string("  -") + o.letter;
        if (o.longName) head += std::string(", ") + o.longName;
        if (o.argument) head += std::string(" ") + o.argument;
        // A head of up to 21 characters is padded to the text column, as for -i; a longer one, as
        // for -L, keeps its line and the summary starts on the next.
        if (head.size() < TEXT_COLUMN) head.resize(TEXT_COLUMN, ' ');
        else head += "\n" + indent;
        std::string summary = o.summary;
        // The search goes on inside the blanks just inserted, which hold no line break, so each
        // break is indented once.
        for (size_t at = summary.find('\n'); at != std::string::npos; at = summary.find('\n', at + 1))
            summary.insert(at + 1, indent);
        out += head + summary + "\n";
    }
    return out;
}

std::string connectOptionsUsage() {
    std::vector<std::string> items;
    for (const OptionInfo& o : OPTIONS) {
        // Leaves out help and version, which set nothing, and the options that readConnectOptions
        // refuses when `programLine` is false.
        if (!o.apply || o.commandOnly) continue;
        std::string item = std::string("-") + o.letter;
        if (o.argument) item += " " + angled(o.argument);
        items.push_back(item);
    }
    // Each line starts after a tab: eight columns.
    return wrapped(items, ",", 8, "\r\n\t", 8);
}

// `spec` is written only at the end, so a text that fails at its last field leaves the caller's
// value unchanged.
bool parseForwardSpec(const std::string& text, ForwardSpec& spec) {
    std::vector<std::string> fields;
    if (!splitFields(text, fields) || (fields.size() != 3 && fields.size() != 4)) return false;
    ForwardSpec result;
    size_t f = 0;
    if (fields.size() == 4) {
        result.bindAddress = fields[f++];
        // Tells listeningSpec that the address was asked for, so that -g does not replace it.
        result.bindGiven = true;
        if (result.bindAddress.empty() || result.bindAddress.size() > FORWARD_HOST_MAX) return false;
    }
    if (!parsePort(fields[f++], 0, result.listenPort)) return false;
    result.host = fields[f++];
    if (result.host.empty() || result.host.size() > FORWARD_HOST_MAX) return false;
    if (!parsePort(fields[f], 1, result.hostPort)) return false;
    spec = result;
    return true;
}

bool parseRemoteForwardSpec(const std::string& text, RemoteForwardSpec& spec, std::string& error) {
    std::vector<std::string> fields;
    // The result is kept rather than acted on at once, because four valid fields get a message of
    // their own and every other failure the general one.
    const bool split = splitFields(text, fields);
    if (split && fields.size() == 4) {
        error = "Remote forwards take no bind address in protocol 1";
        return false;
    }
    RemoteForwardSpec result;
    // The split and the count are tested first, since the later tests index the fields.
    if (!split || fields.size() != 3 || !parsePort(fields[0], 1, result.port) || fields[1].empty() ||
        fields[1].size() > FORWARD_HOST_MAX || !parsePort(fields[2], 1, result.hostPort)) {
        error = "bad remote forward (want port:host:hostport): " + text;
        return false;
    }
    result.host = fields[1];
    spec = result;
    return true;
}

bool parseDynamicSpec(const std::string& text, ForwardSpec& spec) {
    std::vector<std::string> fields;
    if (!splitFields(text, fields) || (fields.size() != 1 && fields.size() != 2)) return false;
    ForwardSpec result;
    result.kind = ForwardKind::DYNAMIC;
    if (fields.size() == 2) {
        result.bindAddress = fields[0];
        result.bindGiven = true;
        if (result.bindAddress.empty() || result.bindAddress.size() > FORWARD_HOST_MAX) return false;
    }
    // The port is the last field in both forms, "1080" and "[::1]:1080".
    if (!parsePort(fields.back(), 0, result.listenPort)) return false;
    spec = result;
    return true;
}

std::string remoteForwardSpecText(const RemoteForwardSpec& spec) {
    // Without the brackets an IPv6 host would split at its own colons: "8080:[::1]:80" reads back
    // as three fields.
    const std::string host = spec.host.find(':') != std::string::npos ? "[" + spec.host + "]" : spec.host;
    return std::to_string(spec.port) + ":" + host + ":" + std::to_string(spec.hostPort);
}

namespace {

// Puts back the brackets that splitFields removed, so that the text can be parsed again.
std::string bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

// "port:host:hostport" or "port".
std::string portAndTarget(const ForwardSpec& spec) {
    std::string text = std::to_string(spec.listenPort);
    if (spec.kind == ForwardKind::LOCAL) text += ":" + bracketed(spec.host) + ":" + std::to_string(spec.hostPort);
    return text;
}

}  // namespace

// Names the bind address even when none was typed, unlike forwardOptionText, which repeats the
// option as the user could have written it.
std::string forwardSpecText(const ForwardSpec& spec) { return bracketed(spec.bindAddress) + ":" + portAndTarget(spec); }

std::string forwardOptionText(const ForwardSpec& spec) {
    return std::string(spec.kind == ForwardKind::DYNAMIC ? "-D " : "-L ") +
           (spec.bindGiven ? forwardSpecText(spec) : portAndTarget(spec));
}

// Returns a changed copy. bindGiven stays false when -g supplies the address, so forwardOptionText
// still shows the forward without one.
ForwardSpec listeningSpec(const ForwardSpec& spec, bool allAddresses) {
    ForwardSpec listening = spec;
    if (allAddresses && !spec.bindGiven) listening.bindAddress = "0.0.0.0";
    return listening;
}

bool reachableFromOthers(const std::string& bindAddress) {
    std::string a;
    for (char c : bindAddress) a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0);
}

// STRICT refuses whether or not the key changed, ACCEPT_NEW stores a key unless it changed, and
// ASK leaves both cases to the user.
HostKeyDecision decideHostKey(console::HostKeyCheck check, bool changed) {
    switch (check) {
    case console::HostKeyCheck::STRICT: return HostKeyDecision::REFUSE;
    case console::HostKeyCheck::ACCEPT_NEW: return changed ? HostKeyDecision::REFUSE : HostKeyDecision::ACCEPT_STORE;
    case console::HostKeyCheck::ASK: break;
    }
    return HostKeyDecision::ASK;
}

bool applyConfigOption(ConnectOptions& options, const std::string& text, std::string& error) {
    // "Name=value", "Name value" or "Name = value", as ssh_config has them.
    const size_t nameEnd = text.find_first_of("= \t");
    // Without a separator the whole text is the name and the value stays empty, so "Compression"
    // alone is refused as a bad value.
    const std::string name = text.substr(0, nameEnd);
    std::string value;
    if (nameEnd != std::string::npos) {
        // In "Port = 2222" this finds the '=' and the next line the 2; in "Port 2222" it finds the
        // 2 at once. One '=' at most is skipped, so a value may itself contain more.
        size_t at = text.find_first_not_of(" \t", nameEnd);
        if (at != std::string::npos && text[at] == '=') at = text.find_first_not_of(" \t", at + 1);
        if (at != std::string::npos) value = text.substr(at);
    }
    std::string key;
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Returns false so that a caller can set the message and fail in one expression, as in
    // `yesNo(...) || bad()`.
    const auto bad = [&] {
        error = "bad value for " + name + ": " + value;
        return false;
    };
    if (key == "batchmode") return yesNo(value, options.batchMode) || bad();
    if (key == "stricthostkeychecking") {
        std::string v;
        for (char c : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "no" stores unknown keys and still refuses a changed one.
        if (v == "yes") options.hostKeyCheck = console::HostKeyCheck::STRICT;
        else if (v == "ask") options.hostKeyCheck = console::HostKeyCheck::ASK;
        else if (v == "accept-new" || v == "no") options.hostKeyCheck = console::HostKeyCheck::ACCEPT_NEW;
        else return bad();
        return true;
    }
    if (key == "connecttimeout") {
        // At most six digits keep atoi within int, with 999999 as the largest. A 0 is accepted,
        // but overlayOptions reads it as no timeout given.
        if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
            return bad();
        options.connectTimeout = std::atoi(value.c_str());
        return true;
    }
    // The setters called here and below for user, cipher and identity write their own messages, so
    // bad() is not needed after them.
    if (key == "port") return setPort(options, value, error);
    if (key == "user") return setLogin(options, value, error);
    if (key == "identityfile") return !value.empty() ? setIdentity(options, value, error) : bad();
    if (key == "cipher") return setCipher(options, value, error);
    if (key == "compression") return yesNo(value, options.compression) || bad();
    if (key == "localforward") {
        // ssh_config writes "[bind:]port host:hostport"; the -L form is taken too.
        std::string spec = value;
        const size_t blank = spec.find_first_of(" \t");
        if (blank != std::string::npos) {
            const size_t rest = spec.find_first_not_of(" \t", blank);
            if (rest == std::string::npos) return bad();
            // "8080 web:80" becomes "8080:web:80", which addForward then parses as it does for -L.
            spec = spec.substr(0, blank) + ":" + spec.substr(rest);
        }
        return addForward(options, spec, error);
    }
    if (key == "encoding") {
        terminal::Encoding encoding;
        if (!terminal::parseEncoding(value.c_str(), encoding)) return bad();
        options.encoding = encoding;
        return true;
    }
    if (key == "term") {
        // What the `term` setting could hold: printable, no blanks.
        const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 127; });
        // The size of termType includes the terminating zero, so a value as long as the array is
        // already too long.
        if (value.empty() || value.size() >= sizeof console::settings.termType || !printable) return bad();
        options.term = value;
        return true;
    }
    error = "unsupported option " + name;
    return false;
}

// Starts from the typed set and fills in from the base what was not typed. Switches are joined
// with "or", so one set on either side stays set. Fields not mentioned here, such as ptyForce,
// nullInput, quiet and escapeChar, come from the typed set alone.
ConnectOptions overlayOptions(const ConnectOptions& base, const ConnectOptions& typed) {
    ConnectOptions o = typed;
    o.compression = base.compression || typed.compression;
    // 0 means that no cipher was typed; the tests on port, timeout, login and term likewise go by
    // an unset value.
    if (typed.cipher == 0) o.cipher = base.cipher;
    // Flag and name are taken together, so the flag keeps telling whether this identity was given.
    if (!typed.identitySet) {
        o.identitySet = base.identitySet;
        o.identity = base.identity;
    }
    if (typed.login.empty()) o.login = base.login;
    if (typed.port <= 0) o.port = base.port;
    // Forwards add up instead of replacing each other, the base's first, and startForwards tries
    // them in that order.
    o.forwards = base.forwards;
    o.forwards.insert(o.forwards.end(), typed.forwards.begin(), typed.forwards.end());
    o.remoteForwards = base.remoteForwards;
    o.remoteForwards.insert(o.remoteForwards.end(), typed.remoteForwards.begin(), typed.remoteForwards.end());
    o.allAddresses = base.allAddresses || typed.allAddresses;
    if (!typed.hostKeyCheck) o.hostKeyCheck = base.hostKeyCheck;
    o.batchMode = base.batchMode || typed.batchMode;
    if (typed.connectTimeout == 0) o.connectTimeout = base.connectTimeout;
    if (!typed.encoding) o.encoding = base.encoding;
    if (typed.term.empty()) o.term = base.term;
    return o;
}

// On ADDRESS, `index` stands at the first word that is not an option; on END all words are used
// up. FAILED comes with `error` set, and the options read before the bad one have already been
// applied to `options`.
OptionStatus readConnectOptions(const std::vector<std::string>& args, size_t& index, ConnectOptions& options,
                                std::string& error, bool programLine) {
    while (index < args.size()) {
        const std::string& word = args[index];
        // The platform may have no help switch of its own, in which case the pointer is null and
        // must not be compared.
        if (platform::helpSwitch() && word == platform::helpSwitch()) return OptionStatus::HELP;
        for (const OptionInfo& o : OPTIONS)
            if (o.longName && word == o.longName) return o.asks;
        if (word == "--") {
            // The word after "--" is taken as the address even if it begins with '-'.
            ++index;
            return index < args.size() ? OptionStatus::ADDRESS : OptionStatus::END;
        }
        // A lone "-" and an empty word are addresses too; the length test comes first so that
        // word[0] is looked at only in longer words.
        if (word.size() < 2 || word[0] != '-') return OptionStatus::ADDRESS;
        // Letters may be grouped (-Cl user) and an argument may follow its
        // letter directly (-p2222), as with ssh.
        for (size_t k = 1; k < word.size(); ++k) {
            const char letter = word[k];
            const OptionInfo* option = optionOfLetter(letter);
            // An option meant for the program's command line gets the same message elsewhere as a
            // letter that does not exist.
            if (!option || (option->commandOnly && !programLine)) {
                error = std::string("unknown option -- ") + letter;
                return OptionStatus::FAILED;
            }
            // Help and version end the reading at once, but letters before them in the group have
            // taken effect: "-Ch" sets compression and then returns HELP.
            if (!option->apply) return option->asks;
            std::string value;
            if (option->argument) {
                if (k + 1 < word.size()) {
                    // In "-Cp2222" the C is applied first and p then takes "2222".
                    value = word.substr(k + 1);
                } else if (index + 1 < args.size()) {
                    // Steps onto the argument, and the increment after the letters steps past it:
                    // for "-p", "2222", "host" the index goes 0, 1, 2. The argument is taken as it
                    // is, even with a leading '-'.
                    value = args[++index];
                } else {
                    error = std::string("option requires an argument -- ") + letter;
                    return OptionStatus::FAILED;
                }
            }
            if (!option->apply(options, value, error)) return OptionStatus::FAILED;
            // Without this the digits of "-p2222" would be looked up as option letters.
            if (option->argument) break;  // the argument took the rest of the word
        }
        ++index;
    }
    return OptionStatus::END;
}

}  // namespace sessions

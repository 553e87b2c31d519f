// The command table, the fixed word lists, the dispatcher and `help`.
#include "shell/command_table.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/shown_text.h"
#include "crypto/cipher.h"
#include "sessions/connect_options.h"
#include "shell/commands.h"
#include "terminal/terminal.h"

namespace shell {

// The options come from the table the command line reads.
const std::string CONNECT_USAGE =
    "Usage: connect <address> [console]\r\n\tConnects to specified address on specified console\r\n\tTo connect "
    "on the first free console omit \"console\" parameter\r\n\tOptions before the address, as on the command "
    "line:\r\n\t" +
    sessions::connectOptionsUsage();

// In the order `help` lists them: the original 31 alphabetically, then
// those added later.
const Command COMMANDS[] = {
    {"about", "Usage: about\r\nShows about information", commandAbout, nullptr, 0},
    {"addhost",
     "Usage: addhost <host_name>\r\n\tAdds host to quick-connect list\r\n\taddhost -n <name> [options] <address>"
     "\r\n\tAdds a host profile: connect, the address prompt and the command line\r\n\ttake <name> for the address "
     "with these options (those of connect,\r\n\t-o Encoding=... and -o Term=... too)",
     commandAddhost, nullptr},
    {"backmode",
     "Usage backmode [<backchar>]\r\n\tSet backspace caracter (del or back)\r\n\tbackmode without "
     "parameters prints current mode",
     commandBackmode, &backWords, 1},
    {"beepmode",
     "Usage: beepmode [<mode>]\r\n\tSets the sound signal\r\n\t<mode> can be one of the following "
     "values:\r\n\tasterisk,exclamation,hand,ok,question,speaker\r\n\tbeepmode without arguments "
     "prints current beepmode",
     commandBeepmode, &beepWords, 1},
    {"cd",
     "Usage: cd [<directory>]\r\n\tChanges current directory\r\n\tcd without arguments prints "
     "current directory",
     commandCd, nullptr},
    {"cipher",
     "Usage: cipher [<new_cipher>]\r\n\tSets one of these ciphers: blowfish, 3des, des as "
     "default\n\rcipher without arguments prints current cipher",
     commandCipher, &cipherWords, 1},
    {"clear", "Usage: clear\r\n\tClears the console", commandClear, nullptr, 0},
    {"color",
     "Usage: color {[<ansi_color> [<console_color>]]|-d}\r\n\tMap ansi_color to console_color or "
     "print current map\r\n\t<ansi_color> - number between 1 and 22 or ansi color "
     "name\r\n\t<console_color> - number between 0 and 15 or screen color name\r\n\t-d - restore "
     "default colors",
     commandColor, &ansiColorWords, 2},
    {"condump", "Usage: condump <file> <console>\r\n\tDumps specified console to file", commandCondump, nullptr, 2},
    {"connect", CONNECT_USAGE.c_str(), commandConnect, nullptr},
    {"date", "Usage: date\r\n\tShows the current date and time", commandDate, nullptr, 0},
    {"dc", "Usage: dc [-f] <console>\r\n\tCloses connection on specified console\r\n\t-f - force", commandDc, nullptr,
     2},
    {"echo", "Usage: echo <message>\r\n\tPrints the message", commandEcho, nullptr},
    {"encoding",
     "Usage: encoding [<new_encoding> [<console_number>]]\r\n\tSets the default encoding: koi8-r, "
     "win-1251 or utf-8\r\n\tencoding without arguments prints current encoding",
     commandEncoding, &encodingWords, 2},
    {"exec", "Usage: exec <file_name>\r\n\tExecutes commands from specified file", commandExec, nullptr, 1},
    {"exit", "Usage: exit\r\n\tCloses all connections and exits dovrel", commandExit, nullptr, 0},
    {"help", "Usage: help [<command>]\r\n\tShows list of commands or description of specified command", commandHelp,
     &commandWords, 1},
    {"hostlist", "Usage: hostlist\r\n\tShows quick-connect list", commandHostlist, nullptr, 0},
    {"keepalive",
     "Usage: keepalive [<time>]\r\n\tSets time between keep-alive packets\r\n\t<time> - time in "
     "minutes between packets (default is 2)\r\n\ttime = 0 to disable keep-alive\r\n\tkeepalive "
     "without arguments prints current setting",
     commandKeepalive, nullptr, 1},
    {"keyprefix",
     "Usage: keyprefix [<new_key_prefix>]\r\n\tSets prefix for common hotkeys\r\n\tvalid prefixes "
     "are \"ctrl+alt\"; \"alt+shift\"; \"ctrl+shift\"\r\n\tkeyprefix without arguments prints all "
     "common hotkeys",
     commandKeyprefix, &keyPrefixWords, 1},
    {"ls", "Usage: ls [<path>]\r\n\tShows list of files in current or specified directory", commandLs, nullptr, 1},
    {"quit", "Usage: quit\r\n\tCloses all connections and exits dovrel", commandExit, nullptr, 0},
    {"rmhost",
     "Usage: rmhost {-a|<host_name>}\r\n\tRemoves host from quick-connect list\r\n\t-a - remove all "
     "hosts from list",
     commandRmhost, nullptr, 1},
    {"save",
     "Usage: save [<file_name>]\r\n\tSaves current config to file\r\n\tThis config can be loaded by "
     "command exec\r\n\tIf no file name specified, autorun file is used",
     commandSave, nullptr, 1},
    {"screenbuffer",
     "Usage: screenbuffer [<lines>]\r\n\tChange number of lines in console screen "
     "buffer\r\n\tscreenbuffer without arguments prints current parameter",
     commandScreenbuffer, nullptr, 1},
    {"sesslist", "Usage: sesslist\r\n\tShows list of all opened sessions", commandSesslist, nullptr, 0},
    {"size",
     "Usage: size [<width>x<height>]\r\n\tSets size of console window (Windows; in a POSIX terminal\r\n\tonly "
     "up to the size of the terminal)\r\n\tsize without arguments prints current size",
     commandSize, nullptr, 1},
    {"switch", "Usage: switch <connumber>\r\n\tSwitches to specified console", commandSwitch, nullptr, 1},
    {"term",
     "Usage: term <term_type>\r\n\tSets terminal-type string for future connections\r\n\tterm "
     "without arguments prints current terminal-type string\r\n\tThe keys and answers follow: "
     "vt100, vt220, xterm, xterm-256color",
     commandTerm, &termWords, 1},
    {"ver", "Usage: ver\r\n\tShows dovrel version", commandVer, nullptr, 0},
    {"vlock",
     "Usage: vlock [-p|-m <MD5_checksum>]\r\n\tWithout arguments locks Dovrel.\r\n\tTo unlock it "
     "you must enter password, which was entered before by\r\n\tcommand vlock -p or which MD5 "
     "checksum was entered by command vlock -m",
     commandVlock, nullptr, 2},
    {"hostkeys",
     "Usage: hostkeys [remove <name>|import [<file>]]\r\n\tLists the host key cache with fingerprints\r\n\tremove "
     "<name> - deletes the entry <name>\r\n\timport [<file>] - copies the SSH-1 keys of plain host names from a "
     "known_hosts\r\n\tfile (default: the knownhosts file) into the cache",
     commandHostkeys, &hostkeysWords},
    {"passwordtries",
     "Usage: passwordtries [<count>]\r\n\tSets how many refused passwords end a login\r\n\t0 - no "
     "limit\r\n\tpasswordtries without arguments prints current setting",
     commandPasswordtries, nullptr, 1},
    {"compression",
     "Usage: compression [on|off|<level>]\r\n\tAsks servers to compress sessions: on (level 6), off, or a "
     "level\r\n\tfrom 1 (fastest) to 9 (smallest)\r\n\tcompression without arguments prints current "
     "setting",
     commandCompression, &compressionWords, 1},
    {"forward",
     "Usage: forward [<console> [[-L] [<bind_address>:]<port>:<host>:<hostport>|\r\n\t"
     "-D [<bind_address>:]<port>|-R <port>:<host>:<hostport>|off]]\r\n\tForwards a local port through the "
     "session on console to host:hostport\r\n\t-D - a SOCKS 4, 4a and 5 server on the local port: each "
     "connection goes\r\n\twhere its request names, from the server\r\n\t-R - the server's port to "
     "host:hostport here; protocol 1 takes it only before\r\n\tthe login\r\n\tLocal ports listen on "
     "127.0.0.1 unless a bind address is given (all\r\n\taddresses when the session was started with "
     "-g)\r\n\toff closes the console's forwards\r\n\tforward without arguments lists the forwards of "
     "every kind, their open\r\n\tchannels and bytes",
     commandForward, nullptr, 3},
    {"identity",
     "Usage: identity [<file>|none|forget]\r\n\tSets the SSH-1 RSA key tried before the password\r\n\tnone "
     "logs in with the password alone\r\n\tforget wipes the keys unlocked with their passphrase in this run\r\n"
     "\tidentity without arguments prints current identity file",
     commandIdentity, &identityWords},
    {"knownhosts",
     "Usage: knownhosts [<file>|none]\r\n\tSets the known_hosts file read for hosts not in the host key "
     "cache\r\n\t(default ~/.ssh/known_hosts; it is never written)\r\n\tnone reads no file\r\n\tknownhosts "
     "without arguments prints current file",
     commandKnownhosts, &identityWords},
    {"log",
     "Usage: log [<console> [<file>|off]]\r\n\tAppends what the host sends to console to file\r\n\tA file "
     "name ending in .cast records asciicast v2\r\n\toff stops logging\r\n\tlog without arguments lists "
     "logged consoles",
     commandLog, nullptr},
    {"hostkeycheck",
     "Usage: hostkeycheck [ask | strict | accept-new]\r\n\tWhat happens with an unknown or changed host key\r\n\t"
     "ask - ask (default)\r\n\tstrict - refuse both\r\n\taccept-new - store an unknown key without asking,\r\n\t"
     "  refuse a changed one\r\n\thostkeycheck without arguments prints current setting",
     commandHostkeycheck, &hostKeyCheckWords, 1},
    {"broadcast",
     "Usage: broadcast [<consoles>|all|off]\r\n\tSends the keys and pastes typed on one of the consoles to all of "
     "them\r\n\tthat have a live session, until turned off\r\n\t<consoles> - numbers and ranges: "
     "1,3-5\r\n\toff - stops broadcasting\r\n\tprefix+G turns it on or off for the shown console\r\n\tbroadcast "
     "without arguments lists the broadcasting consoles",
     commandBroadcast, &broadcastWords},
    {"reconnect",
     "Usage: reconnect [on|off|<seconds>]\r\n\tConnects a session again when its connection is lost after the "
     "shell\r\n\tstarted, waiting 1, 2, 4 ... seconds, at most <seconds> (on: 60)\r\n\treconnect without "
     "arguments prints current setting",
     commandReconnect, &reconnectWords, 1},
};

namespace {

const char* const compressionList[] = {"1 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "8 ", "9 ", "off ", "on "};
const char* const reconnectList[] = {"off ", "on "};
const char* const identityList[] = {"forget ", "none "};
const char* const encodingList[] = {"koi8-r ", "utf-8 ", "win-1251 "};
const char* const beepList[] = {"asterisk ", "exclamation ", "hand ", "ok ", "question ", "speaker "};
const char* const backList[] = {"back ", "del "};
const char* const keyPrefixList[] = {"alt+shift ", "ctrl+alt ", "ctrl+shift "};
const char* const hostkeysList[] = {"import ", "remove "};
const char* const hostKeyCheckList[] = {"accept-new ", "ask ", "strict "};
const char* const broadcastList[] = {"all ", "off "};
const char* const termList[] = {"vt100 ", "vt220 ", "xterm ", "xterm-256color "};
const char* const ansiColorList[] = {"ansiblack ",    "ansiblackbd ", "ansiblue ",    "ansibluebd ",  "ansicyan ",
                                     "ansicyanbd ",   "ansigreen ",   "ansigreenbd ", "ansimagenta ", "ansimagentabd ",
                                     "ansired ",      "ansiredbd ",   "ansiwhite ",   "ansiwhitebd ", "ansiyellow ",
                                     "ansiyellowbd ", "cursorcolor ", "cursortext ",  "defbgcolor ",  "defbgcolorbd ",
                                     "defcolor ",     "defcolorbd "};
const char* const consoleColorList[] = {"black ",   "blue ",   "brown ",  "cyan ",    "darkgray ",  "green ",
                                        "ltblue ",  "ltcyan ", "ltgray ", "ltgreen ", "ltmagenta ", "ltred ",
                                        "magenta ", "red ",    "white ",  "yellow "};

template <size_t N>
WordList listOf(const char* const (&words)[N]) {
    return {std::vector<std::string>(std::begin(words), std::end(words))};
}

WordList commandNames() {
    WordList list;
    for (const Command& c : COMMANDS) list.words.push_back(std::string(c.name) + " ");
    return list;
}

WordList cipherNames() {
    WordList list;
    for (const crypto::CipherInfo& c : crypto::sessionCiphers()) list.words.push_back(std::string(c.name) + " ");
    return list;
}

}  // namespace

const WordList commandWords = commandNames();
const WordList cipherWords = cipherNames();
const WordList compressionWords = listOf(compressionList);
const WordList reconnectWords = listOf(reconnectList);
const WordList identityWords = listOf(identityList);
const WordList encodingWords = listOf(encodingList);
const WordList beepWords = listOf(beepList);
const WordList backWords = listOf(backList);
const WordList keyPrefixWords = listOf(keyPrefixList);
const WordList hostkeysWords = listOf(hostkeysList);
const WordList hostKeyCheckWords = listOf(hostKeyCheckList);
const WordList broadcastWords = listOf(broadcastList);
const WordList termWords = listOf(termList);
const WordList ansiColorWords = listOf(ansiColorList);
const WordList consoleColorWords = listOf(consoleColorList);

const char* const ansiColorNames[22] = {
    "ansiblack ",  "ansiblackbd ",  "ansired ",     "ansiredbd ",   "ansigreen ",   "ansigreenbd ",
    "ansiyellow ", "ansiyellowbd ", "ansiblue ",    "ansibluebd ",  "ansimagenta ", "ansimagentabd ",
    "ansicyan ",   "ansicyanbd ",   "ansiwhite ",   "ansiwhitebd ", "defcolor ",    "defcolorbd ",
    "defbgcolor ", "defbgcolorbd ", "cursorcolor ", "cursortext "};
const char* const consoleColorNames[16] = {"black ", "blue ",      "green ",    "cyan ",   "red ",     "magenta ",
                                           "brown ", "ltgray ",    "darkgray ", "ltblue ", "ltgreen ", "ltcyan ",
                                           "ltred ", "ltmagenta ", "yellow ",   "white "};

int findStoredWord(const char* const* names, int count, const char* word) {
    std::string key = std::string(word) + " ";
    for (int i = 0; i < count; ++i)
        if (key == names[i]) return i;
    return -1;
}

std::span<const Command> commands() { return COMMANDS; }

const Command* findCommand(const char* word) {
    for (const Command& c : COMMANDS)
        if (std::strcmp(c.name, word) == 0) return &c;
    return nullptr;
}

bool equalsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

int toInt(const char* text) {
    int value = 0;
    return scanInt(text, value) ? value : 0;
}

bool scanInt(const char* text, int& value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    long v = std::strtol(p, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    value = static_cast<int>(v);
    return true;
}

const char* weekdayName(int dayOfWeek) {
    static const char* const names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[(dayOfWeek % 7 + 7) % 7];
}

const char* monthName(int month) {
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return names[(month >= 1 && month <= 12) ? month - 1 : 0];
}

const char* restOfLine(const char* line) {
    const char* p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

int argumentCount(const char* line) {
    int words = 0;
    for (const char* p = line; *p;) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        ++words;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    return words > 0 ? words - 1 : 0;
}

void SystemConsole::dispatch() {
    // The line is copied first: a command that runs a file reuses lineBuffer.
    char line[COMMAND_LINE_MAX + 1];
    std::snprintf(line, sizeof line, "%s", lineBuffer);
    char word[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s", word) != 1) return;
    if (word[0] == '#') return;
    const Command* command = findCommand(word);
    if (!command) {
        write("Unknown command\n\rType 'help' or press 'Tab' to get list of all commands\n\r");
        return;
    }
    if (command->maxArguments >= 0 && argumentCount(line) > command->maxArguments) {
        write("%s\r\n", command->usage);
        return;
    }
    command->run(*this, line);
}

void commandHelp(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], topic[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s %255s", word, topic) < 2) {
        sc.write("List of commands:\r\n");
        int cols = terminal::geometry.screenWidth / 16;
        if (cols < 1) cols = 1;
        int i = 0;
        for (const Command& c : COMMANDS) {
            if (i++ % cols == 0) sc.write("\r\n");
            sc.write("%-15s ", c.name);
        }
        sc.write("\r\n\r\nUse help <command> for additional info.\n\r\n\r");
        return;
    }
    const Command* command = findCommand(topic);
    if (!command) sc.write("Unknown command %s \r\n", shownName(topic, sc.number).c_str());
    else sc.write("%s\r\n", command->usage);
}

}  // namespace shell

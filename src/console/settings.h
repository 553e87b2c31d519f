// Process-wide user settings with their start-up defaults, the colour map
// among them.
#pragma once

#include <cstdint>

#include "terminal/unicode.h"

namespace console {

constexpr int HOST_LIST_MAX = 16;

// Terminal colour index (8 normal, 8 bright, then the special entries) to
// console colour.
constexpr int COLOR_MAP_SIZE = 24;
constexpr int defaultColorMap[COLOR_MAP_SIZE] = {0, 8,  4, 12, 2, 10, 6, 14, 1, 9, 5,  13,
                                                 3, 11, 7, 15, 7, 15, 0, 8,  0, 0, 10, 10};
constexpr int HOST_ENTRY_MAX = 299;
constexpr int PROFILE_NAME_MAX = 63;
constexpr int HOST_OPTIONS_MAX = 511;
constexpr int IDENTITY_PATH_MAX = 299;
// zlib's level for `compression on` and -C.
constexpr int DEFAULT_COMPRESSION_LEVEL = 6;

// What happens with an unknown or changed host key: asked (ASK), refused
// (STRICT), or an unknown one stored without asking and a changed one
// refused (ACCEPT_NEW).
enum class HostKeyCheck { ASK, STRICT, ACCEPT_NEW };

struct Settings {
    // The terminal type typed or saved; empty while none is, and the TERM in
    // force follows the encoding (termTypeInForce).
    char termType[32] = "";
    int keepaliveMinutes = 2;
    int passwordTries = 3;           // refused passwords before a login ends; 0: no limit
    uint32_t beepMode = 0xFFFFFFFF;  // MessageBeep value: "speaker"
    int defaultCipher = 1;           // 1 3DES, 2 Blowfish, 3 DES
    int keyPrefix = 0;               // 0 Ctrl+Shift, 1 Ctrl+Alt, 2 Alt+Shift
    bool backspaceSendsDel = true;
    terminal::Encoding defaultEncoding = terminal::Encoding::Koi8;
    // defaultEncoding is start-up's choice from the locale, not a typed or
    // saved one.
    bool encodingFromLocale = false;
    // The terminal the program draws on shows 256 colours or more (found
    // at start-up): the default TERM for UTF-8 says so.
    bool consoleShowsManyColours = false;
    int screenBufferLines = 1024;
    int startupColumns = 80;
    int startupRows = 25;
    // Terminal-mode defaults copied on every terminal reset.
    bool originModeDefault = false;
    bool autoWrapDefault = true;
    bool lineFeedCrDefault = false;
    bool appCursorKeysDefault = false;
    char hostList[HOST_LIST_MAX][HOST_ENTRY_MAX + 1] = {};
    int hostCount = 0;
    // A named entry (a host profile, `addhost -n`): its name, and the
    // connect options given with it as typed, blank-separated. Empty for an
    // entry that is only an address.
    char hostNames[HOST_LIST_MAX][PROFILE_NAME_MAX + 1] = {};
    char hostOptions[HOST_LIST_MAX][HOST_OPTIONS_MAX + 1] = {};
    // RSA identity tried before the password ("" for none), and the
    // compression level asked for (0 off, 1-9).
    char identityFile[IDENTITY_PATH_MAX + 1] = {};
    // The ssh known_hosts file the host key check also reads ("" for none).
    char knownHostsFile[IDENTITY_PATH_MAX + 1] = "~/.ssh/known_hosts";
    int compressionLevel = 0;
    // The longest wait between attempts to connect a lost session again
    // (seconds); 0 for no reconnecting.
    int reconnectSeconds = 0;
    HostKeyCheck hostKeyCheck = HostKeyCheck::ASK;
    int colorMap[COLOR_MAP_SIZE] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15, 7, 15, 0, 8, 0, 0, 10, 10};
};

extern Settings settings;

// `reconnect on` waits at most this long between attempts; a number may ask
// for up to RECONNECT_MAX_SECONDS.
constexpr int RECONNECT_DEFAULT_SECONDS = 60;
constexpr int RECONNECT_MAX_SECONDS = 86400;

// Restores every field to its start-up default (the colour map too).
void resetSettings();

// The default encoding for a user with no saved setting, chosen at start-up
// before the autorun file runs: UTF-8 where the locale prefers it, else
// KOI8-R; marked as chosen so.
void chooseDefaultEncoding(bool localePrefersUtf8);

// The TERM a session asks for: termType when one was typed or saved, else
// while the default encoding is UTF-8 "xterm-256color" where the console
// shows 256 colours and "xterm" where it does not, and "vt100" otherwise.
const char* termTypeInForce();
// True while no terminal type was typed or saved.
inline bool termFromEncoding() { return settings.termType[0] == 0; }

}  // namespace console

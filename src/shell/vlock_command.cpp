// The `vlock` command: its arguments and messages. The password entry and the
// lock itself belong to the console lock (LockHooks).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "shell/command_table.h"
#include "shell/commands.h"

namespace shell {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 32 hex digits into 16 bytes, the first digit of each pair the high half.
bool parseDigest(const char* text, uint8_t (&digest)[16]) {
    if (std::strlen(text) != 32) return false;
    for (int i = 0; i < 16; ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

void commandVlock(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], option[COMMAND_LINE_MAX + 1], digest[COMMAND_LINE_MAX + 1];
    int n = std::sscanf(line, "%255s %255s %255s", word, option, digest);
    if (n < 2) {
        if (!sc.passwordSet) {
            sc.write("Password is absent.\r\nUse \"vlock -p\" or \"vlock -m <MD5_checksum>\" to set password\r\n");
            return;
        }
        if (lockHooks.lock) lockHooks.lock(sc);
        return;
    }
    if (std::strcmp(option, "-p") == 0) {
        sc.write("Enter new console password:");
        sc.passwordState = 1;
        return;
    }
    if (std::strcmp(option, "-m") == 0) {
        uint8_t hash[16];
        if (n < 3 || !parseDigest(digest, hash)) {
            sc.write("Invalid MD5 checksum\r\n");
            return;
        }
        std::memcpy(sc.passwordHash, hash, sizeof hash);
        sc.passwordSet = true;
        return;
    }
    sc.write("Invalid parameter\r\n");
}

}  // namespace shell

#include "console/settings.h"

namespace console {

Settings settings;

void resetSettings() { settings = Settings{}; }

void chooseDefaultEncoding(bool localePrefersUtf8) {
    settings.defaultEncoding = localePrefersUtf8 ? terminal::Encoding::Utf8 : terminal::Encoding::Koi8;
    settings.encodingFromLocale = true;
}

const char* termTypeInForce() {
    if (!termFromEncoding()) return settings.termType;
    if (settings.defaultEncoding != terminal::Encoding::Utf8) return "vt100";
    return settings.consoleShowsManyColours ? "xterm-256color" : "xterm";
}

}  // namespace console

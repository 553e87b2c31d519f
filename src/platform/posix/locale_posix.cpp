#include "platform/posix/locale_posix.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstring>

namespace platform::posix {

std::string environmentCharset() {
    // The program runs in the "C" locale so that the C library's character
    // functions never depend on the user's; the environment's locale is
    // taken only for the question, then the old one is put back.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    std::string charset;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* name = nl_langinfo(CODESET);
        charset = name ? name : "";
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return charset;
}

bool isUtf8CharsetName(const std::string& name) {
    std::string folded;
    for (char c : name)
        if (c != '-' && c != '_') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return folded == "utf8";
}

ColourDepth colourDepth(const char* term, const char* colorterm) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    return term && std::strstr(term, "256color") != nullptr ? ColourDepth::Palette256 : ColourDepth::Sixteen;
}

bool showsManyColours(const char* term, const char* colorterm) {
    return colourDepth(term, colorterm) != ColourDepth::Sixteen;
}

}  // namespace platform::posix

// The two conversion tables, built at compile time from the KOI8 letter order.
#include "terminal/encoding.h"

#include <array>
#include <cctype>

namespace terminal {

namespace {

// Position in the Russian alphabet (а = 0 ... я = 31) of the letters at KOI8
// codes 0xC0-0xDF (small) and 0xE0-0xFF (capital): ю а б ц д е ф г х и й к л
// м н о п я р с т у ж в ь ы з ш э щ ч ъ. Windows-1251 has А-Я at 0xC0-0xDF and
// а-я at 0xE0-0xFF in alphabet order.
constexpr uint8_t KOI8_ORDER[32] = {30, 0,  1,  22, 4,  5,  20, 3, 21, 8,  9, 10, 11, 12, 13, 14,
                                    15, 31, 16, 17, 18, 19, 6,  2, 28, 27, 7, 24, 29, 25, 23, 26};

// The letters outside the main block: {KOI8 code, Windows-1251 code}.
constexpr uint8_t EXTRA_LETTERS[10][2] = {
    {0xA3, 0xB8},  // ё
    {0xA4, 0xBA},  // є
    {0xA6, 0xB3},  // і
    {0xA7, 0xBF},  // ї
    {0xAD, 0xB4},  // ґ
    {0xB3, 0xA8},  // Ё
    {0xB4, 0xAA},  // Є
    {0xB6, 0xB2},  // І
    {0xB7, 0xAF},  // Ї
    {0xBD, 0xA5},  // Ґ
};

constexpr std::array<uint8_t, 256> buildTable(bool fromServer) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 32; ++i) {
        auto koiSmall = static_cast<uint8_t>(0xC0 + i), koiCapital = static_cast<uint8_t>(0xE0 + i);
        auto winSmall = static_cast<uint8_t>(0xE0 + KOI8_ORDER[i]);
        auto winCapital = static_cast<uint8_t>(0xC0 + KOI8_ORDER[i]);
        if (fromServer) {
            t[koiSmall] = winSmall;
            t[koiCapital] = winCapital;
        } else {
            t[winSmall] = koiSmall;
            t[winCapital] = koiCapital;
        }
    }
    for (const auto& e : EXTRA_LETTERS) {
        if (fromServer) t[e[0]] = e[1];
        else t[e[1]] = e[0];
    }
    return t;
}

}  // namespace

const char* encodingName(Encoding e) {
    return e == Encoding::Koi8 ? "koi8-r" : e == Encoding::Win1251 ? "win-1251" : "utf-8";
}

const char* encodingTitle(Encoding e) {
    return e == Encoding::Koi8 ? "Koi8-R" : e == Encoding::Win1251 ? "Win-1251" : "UTF-8";
}

bool parseEncoding(const char* text, Encoding& e) {
    for (Encoding c : {Encoding::Koi8, Encoding::Win1251, Encoding::Utf8}) {
        const char* name = encodingName(c);
        size_t i = 0;
        while (name[i] && std::tolower(static_cast<unsigned char>(text[i])) == name[i]) ++i;
        if (!name[i] && !text[i]) {
            e = c;
            return true;
        }
    }
    return false;
}

const std::array<uint8_t, 256> fromServerTable = buildTable(true);
const std::array<uint8_t, 256> toServerTable = buildTable(false);

}  // namespace terminal

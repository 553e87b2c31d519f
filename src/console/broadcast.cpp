#include "console/broadcast.h"

#include <cctype>

#include "console/console.h"
#include "console/exit.h"
#include "console/overlay.h"

namespace console {

namespace {

uint16_t consoles = 0;

constexpr uint16_t SESSION_BITS = ((1u << (SESSION_CONSOLES + 1)) - 1) & ~1u;

void showTitleOf(int n) {
    Console* c = consoleAt(n);
    if (c && c->isActive()) platform::sys().setConsoleTitle(shownTitle(*c));
}

}  // namespace

uint16_t broadcastSet() { return consoles; }

bool broadcasting(int n) { return n >= 1 && n <= SESSION_CONSOLES && (consoles >> n & 1u) != 0; }

void setBroadcast(uint16_t set) {
    set &= SESSION_BITS;
    const uint16_t changed = set ^ consoles;
    consoles = set;
    for (int n = 1; n <= SESSION_CONSOLES; ++n)
        if (changed >> n & 1u) showTitleOf(n);
    refreshStatusBox();
}

bool toggleBroadcast(int n) {
    if (n < 1 || n > SESSION_CONSOLES) return false;
    setBroadcast(static_cast<uint16_t>(consoles ^ (1u << n)));
    return broadcasting(n);
}

std::string broadcastListText(uint16_t set) {
    std::string text;
    for (int n = 1; n <= SESSION_CONSOLES; ++n) {
        if (!(set >> n & 1u)) continue;
        int last = n;
        while (last < SESSION_CONSOLES && (set >> (last + 1) & 1u)) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(n);
        if (last > n) text += "-" + std::to_string(last);
        n = last;
    }
    return text;
}

bool parseBroadcastList(const std::string& text, uint16_t& set) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    size_t end = text.size();
    while (end > i && blank(text[end - 1])) --end;
    const std::string word = text.substr(i, end - i);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "all") {
        set = SESSION_BITS;
        return true;
    }
    uint16_t result = 0;
    size_t p = 0;
    auto number = [&](int& value) {
        while (p < word.size() && blank(word[p])) ++p;
        if (p >= word.size() || word[p] < '1' || word[p] > '9') return false;
        value = word[p++] - '0';
        // One digit: console numbers are 1..9.
        if (p < word.size() && std::isdigit(static_cast<unsigned char>(word[p]))) return false;
        while (p < word.size() && blank(word[p])) ++p;
        return true;
    };
    if (word.empty()) return false;
    while (true) {
        int from = 0, to = 0;
        if (!number(from)) return false;
        to = from;
        if (p < word.size() && word[p] == '-') {
            ++p;
            if (!number(to) || to < from) return false;
        }
        for (int n = from; n <= to; ++n) result |= static_cast<uint16_t>(1u << n);
        if (p >= word.size()) break;
        if (word[p] != ',') return false;
        ++p;
    }
    set = result;
    return true;
}

std::vector<Console*> broadcastTargets(int active) {
    std::vector<Console*> targets;
    if (!broadcasting(active) || overlays.consoleLocked) return targets;
    for (int n = 1; n <= SESSION_CONSOLES; ++n) {
        if (n == active || !broadcasting(n)) continue;
        if (!sessionControl.live || !sessionControl.live(n)) continue;
        if (Console* c = consoleAt(n)) targets.push_back(c);
    }
    return targets;
}

std::string shownTitle(const Console& c) { return broadcasting(c.number) ? c.title + " [broadcast]" : c.title; }

}  // namespace console

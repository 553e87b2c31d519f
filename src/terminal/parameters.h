// The numeric fields of one control sequence, collected as the parser meets
// them: the one place that accumulates digits, caps values and fields, and
// hands out defaults.
//
// Promises:
// - At most CSI_PARAM_MAX fields are kept; the fields after them are counted
//   (up to one past the limit) but never stored.
// - A value never exceeds PARAM_CEILING, however many digits arrive.
// - An empty field reads as absent, so each function chooses its own
//   default (value(slot, fallback)).
// Fields are numbered from 1, as a sequence's parameters are counted.
#pragma once

#include <cstdint>

namespace terminal {

constexpr int CSI_PARAM_MAX = 32;  // parameter fields kept of one CSI sequence
constexpr int PARAM_ABSENT = -1;
// Values beyond this stay at it: the value is already far off any screen.
constexpr int PARAM_CEILING = 99999999;

class ParameterCollector {
public:
    // A new CSI sequence: one empty field, no private marker.
    void start() {
        count_ = 1;
        values_[1] = PARAM_ABSENT;
        private_ = false;
        foreign_ = 0;
        intermediate_ = 0;
        sub_ = 0;
    }
    // A new number that reads as `initial` until its digits arrive (OSC
    // commands: 0).
    void startNumber(int initial = 0) {
        count_ = 1;
        values_[1] = initial;
    }
    // False once the fields beyond the limit have begun: their digits are dropped.
    bool accepting() const { return count_ <= CSI_PARAM_MAX; }
    // Adds the digit byte `b` to the current field.
    void digit(uint8_t b) {
        if (!accepting()) return;
        int& v = values_[count_];
        const int value = v == PARAM_ABSENT ? 0 : v;
        v = value > PARAM_CEILING / 10 ? PARAM_CEILING : value * 10 + (b - '0');
    }
    // A field separator: the next field begins, empty.
    void separator() {
        // Counting stops one past the limit: every check only asks "more than 32".
        if (count_ <= CSI_PARAM_MAX) ++count_;
        if (count_ <= CSI_PARAM_MAX) values_[count_] = PARAM_ABSENT;
    }
    // A sub-parameter separator (':', as in 38:2::r:g:b): the next field
    // begins, marked as belonging to the field before it.
    void subSeparator() {
        separator();
        if (count_ <= CSI_PARAM_MAX) sub_ |= uint64_t{1} << count_;
    }
    void markPrivate() { private_ = true; }
    // A private marker other than '?' ('<', '=', '>'); the first one is kept.
    void markForeign(uint8_t b) {
        if (foreign_ == 0) foreign_ = b;
        else if (foreign_ != b) foreign_ = 0xFF;  // two different ones
    }
    // An intermediate byte (0x20-0x2F); the first one is kept.
    void addIntermediate(uint8_t b) {
        if (intermediate_ == 0) intermediate_ = b;
        else intermediate_ = 0xFF;  // more than one
    }
    bool isForeign() const { return foreign_ != 0; }
    // The marker other than '?': 0 for none, 0xFF for two different ones.
    uint8_t foreignMarker() const { return foreign_; }
    // The intermediate byte, 0 for none, 0xFF for more than one.
    uint8_t intermediate() const { return intermediate_; }
    // True when field `slot` followed a ':'.
    bool isSub(int slot) const { return slot <= count_ && slot <= CSI_PARAM_MAX && (sub_ >> slot & 1) != 0; }

    bool isPrivate() const { return private_; }
    // Fields seen, CSI_PARAM_MAX + 1 when more arrived than are kept.
    int count() const { return count_; }
    // Fields kept.
    int kept() const { return count_ < CSI_PARAM_MAX ? count_ : CSI_PARAM_MAX; }
    // True when field `slot` exists and holds digits.
    bool present(int slot) const { return slot <= count_ && values_[slot] != PARAM_ABSENT; }
    // Field `slot`, or `fallback` when it is absent or empty.
    int value(int slot, int fallback) const { return present(slot) ? values_[slot] : fallback; }
    // Field `slot` (1..kept()) with an empty field read as 0.
    int valueOrZero(int slot) const { return values_[slot] == PARAM_ABSENT ? 0 : values_[slot]; }

private:
    int values_[CSI_PARAM_MAX + 1] = {0, PARAM_ABSENT};
    int count_ = 0;
    bool private_ = false;
    uint8_t foreign_ = 0;
    uint8_t intermediate_ = 0;
    uint64_t sub_ = 0;  // bit i: field i is a sub-parameter
};

}  // namespace terminal

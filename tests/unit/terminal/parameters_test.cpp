// The parameter collector and the reply writer: the limits the parser and
// the dispatch rely on, fed one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/parameters.h"
#include "terminal/reply_writer.h"

namespace {

using namespace terminal;

// Feeds the bytes of a CSI parameter string as the parser does.
ParameterCollector collect(const std::string& bytes) {
    ParameterCollector p;
    p.start();
    for (char c : bytes) {
        if (c >= '0' && c <= '9') p.digit(static_cast<uint8_t>(c));
        else if (c == ';') p.separator();
        else if (c == '?') p.markPrivate();
    }
    return p;
}

TEST(ParameterCollector, FieldsAndDefaults) {
    struct Case {
        const char* bytes;
        int count;
        std::vector<int> fields;  // value(slot, -7) for slots 1, 2, ...
        bool isPrivate;
    };
    const Case cases[] = {
        {"", 1, {-7}, false},
        {"0", 1, {0, -7}, false},
        {"12;5", 2, {12, 5, -7}, false},
        {";5", 2, {-7, 5}, false},
        {"3;", 2, {3, -7}, false},
        {"?1;47", 2, {1, 47}, true},
        {"007", 1, {7}, false},
        {"99999999999999999999", 1, {PARAM_CEILING}, false},
        {"9999999;1", 2, {9999999, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const ParameterCollector p = collect(c.bytes);
        EXPECT_EQ(p.count(), c.count);
        EXPECT_EQ(p.isPrivate(), c.isPrivate);
        for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(p.value(static_cast<int>(i) + 1, -7), c.fields[i]) << i;
    }
}

TEST(ParameterCollector, KeepsThirtyTwoFieldsAndCountsOneMore) {
    std::string bytes;
    for (int i = 1; i <= 100; ++i) bytes += std::to_string(i) + ";";
    const ParameterCollector p = collect(bytes + "5");
    EXPECT_EQ(p.count(), CSI_PARAM_MAX + 1);
    EXPECT_EQ(p.kept(), CSI_PARAM_MAX);
    EXPECT_FALSE(p.accepting());
    for (int slot = 1; slot <= CSI_PARAM_MAX; ++slot) EXPECT_EQ(p.valueOrZero(slot), slot);

    // Exactly 32 fields: all kept, the collector still takes digits.
    const ParameterCollector full = collect(bytes.substr(0, bytes.find("32;") + 2));
    EXPECT_EQ(full.count(), CSI_PARAM_MAX);
    EXPECT_TRUE(full.accepting());
    EXPECT_EQ(full.value(CSI_PARAM_MAX, 0), 32);
}

TEST(ParameterCollector, StartForgetsTheLastSequence) {
    ParameterCollector p = collect("?4;5;6");
    p.start();
    EXPECT_EQ(p.count(), 1);
    EXPECT_FALSE(p.present(1));
    EXPECT_FALSE(p.present(2));
    EXPECT_FALSE(p.isPrivate());
    // A number (OSC) reads as its start value until digits come.
    p.startNumber();
    EXPECT_TRUE(p.present(1));
    EXPECT_EQ(p.value(1, -7), 0);
    p.digit('2');
    p.digit('1');
    EXPECT_EQ(p.value(1, -7), 21);
}

TEST(ReplyWriter, BuildsRepliesAndNeverOverruns) {
    ReplyWriter w;
    w.csi().number(0).byte(';').number(PARAM_CEILING).byte('R');
    EXPECT_EQ(std::string(w.data(), static_cast<size_t>(w.size())), "\x1b[0;99999999R");
    EXPECT_FALSE(w.failed());

    ReplyWriter full;
    for (int i = 0; i < REPLY_MAX + 10; ++i) full.byte('x');
    full.text("more").number(123);
    EXPECT_EQ(full.size(), REPLY_MAX);
    EXPECT_TRUE(full.failed());
}

}  // namespace

/*
 * Checks the texts of the copy progress display: sizes, clock times and the whole status line
 * built from a set of facts.
 */
#include "scp/progress.h"

#include <gtest/gtest.h>

namespace scp {
namespace {

TEST(Progress, Sizes) {
    EXPECT_EQ(sizeText(0), "0KB");
    EXPECT_EQ(sizeText(512 * 1024), "512KB");
    // Kilobytes are cut and not rounded, so one byte short of a megabyte is still 1023KB.
    EXPECT_EQ(sizeText(1024 * 1024 - 1), "1023KB");
    EXPECT_EQ(sizeText(1024 * 1024), "1.0MB");
    EXPECT_EQ(sizeText(20 * 1024 * 1024 + 512 * 1024), "20.5MB");
    EXPECT_EQ(sizeText(uint64_t{3} * 1024 * 1024 * 1024), "3.0GB");
    EXPECT_EQ(clockText(0), "00:00");
    EXPECT_EQ(clockText(75), "01:15");
    // Minutes run on past 59 without an hours field, and a negative time shows as unknown.
    EXPECT_EQ(clockText(6000), "100:00");
    EXPECT_EQ(clockText(-1), "--:--");
}

TEST(Progress, LinesFitTheWidth) {
    struct Case {
        const char* name;
        int width;
        uint64_t bytes, total;
        double rate;
        int64_t seconds;
        bool done;
        const char* line;
    };
    // Percentage, size, rate, clock and ETA take 33 columns and the name gets the rest, padded or
    // cut: width 50 less the free column leaves 16. A finished copy has blanks in place of ETA,
    // and with a total of 0 it shows 100%.
    const Case cases[] = {
        {"file.bin", 50, 10485760, 20971520, 2097152, 5, false, "file.bin          50%  10.0MB   2.0MB/s 00:05 ETA"},
        {"a-rather-long-name-that-is-cut", 50, 0, 100, 0, -1, false,
         "a-rather-long-na   0%     0KB     0KB/s --:-- ETA"},
        {"done", 40, 2048, 2048, 1024, 2, true, "done   100%     2KB     1KB/s 00:02    "},
        {"empty", 40, 0, 0, 0, 0, true, "empty  100%     0KB     0KB/s 00:00    "},
        {"\xd0\x96\xd0\x96\xd0\x96\xd0\x96", 36, 0, 1, 0, -1, false,
         "\xd0\x96\xd0\x96   0%     0KB     0KB/s --:-- ETA"},
        {"narrow", 20, 1, 2, 0, -1, false, "  50%     0KB     0KB/s --:-- ETA"},
    };
    for (const Case& c : cases) {
        ProgressFacts facts;
        facts.name = c.name;
        facts.width = c.width;
        facts.bytes = c.bytes;
        facts.total = c.total;
        facts.rate = c.rate;
        facts.seconds = c.seconds;
        facts.done = c.done;
        const std::string line = progressLine(facts);
        EXPECT_EQ(line, c.line) << c.name;
        // One column stays free, so the terminal never wraps the line.
        size_t columns = 0;
        // Leaves out UTF-8 continuation bytes, so a two-byte letter counts as one column.
        for (char b : line) columns += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        // At 34 the fixed part just fits and the name has no room. A narrower line cannot shrink
        // further, so its width is not checked.
        if (c.width > 34) {
            EXPECT_EQ(columns, static_cast<size_t>(c.width - 1)) << c.name;
        }
    }
}

}  // namespace
}  // namespace scp

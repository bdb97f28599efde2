#include <gtest/gtest.h>

#include <cstdio>

#include "main/core/ByteFormatter.h"
#include "tests/main/core/CommaLocale.h"

namespace quorvel {
namespace {

TEST(ByteFormatter, ByteCounts) {
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0 B"},
        {-5, "0 B"},
        {1, "1 B"},
        {512, "512 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1250, "1.2 KB"},  // an exact tie rounds to even, as printf does
        {1350, "1.4 KB"},  // 1.35 is not exact in binary and lies just above the tie
        {1536, "1.5 KB"},
        {99949, "99.9 KB"},
        {99950, "100.0 KB"},  // decimals are chosen before rounding
        {100000, "100 KB"},
        {999999, "1000 KB"},  // the unit is chosen from the integer
        {1000000, "1.0 MB"},
        {150000000, "150 MB"},
        {999999999, "1000 MB"},
        {1000000000, "1.00 GB"},
        {1005000000, "1.00 GB"},
        {99999999999, "100.00 GB"},
        {123456789012, "123 GB"},
        {9223372036854775807, "9223372037 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteFormatter::string(bytes), text) << bytes;
}

TEST(ByteFormatter, RatesFullAndCompact) {
    struct Case {
        std::int64_t rate;
        const char* full;
        const char* compact;
    };
    const Case cases[] = {
        {0, "0 KB/s", "0 B/s"},
        {-1, "0 KB/s", "0 B/s"},
        {512, "512 B/s", "512B"},
        {999, "999 B/s", "999B"},
        {1000, "1.0 KB/s", "1.0K"},
        {1500, "1.5 KB/s", "1.5K"},
        {99999, "100.0 KB/s", "100.0K"},
        {250000, "250 KB/s", "250K"},
        {999999, "1000 KB/s", "1000K"},
        {1000000, "1.0 MB/s", "1.0M"},
        {2500000, "2.5 MB/s", "2.5M"},
        {150000000, "150.0 MB/s", "150.0M"},  // no whole-number step and no gigabytes for rates
        {9223372036854775807, "9223372036854.8 MB/s", "9223372036854.8M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteFormatter::speedString(c.rate), c.full) << c.rate;
        EXPECT_EQ(ByteFormatter::speedString(c.rate, true), c.compact) << c.rate;
    }
}

TEST(ByteFormatter, IgnoresTheProcessLocale) {
    test::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5");  // the locale is really in force
    EXPECT_EQ(ByteFormatter::string(1536), "1.5 KB");
    EXPECT_EQ(ByteFormatter::string(1234567890), "1.23 GB");
    EXPECT_EQ(ByteFormatter::speedString(2500000, true), "2.5M");
}

}  // namespace
}  // namespace quorvel

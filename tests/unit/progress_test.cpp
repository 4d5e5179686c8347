#include <gtest/gtest.h>

#include "run/progress.h"

TEST(Progress, RowsAreRightAlignedInNineColumns) {
    struct Case { long long count; bool decrypting; bool final; const char* row; };
    const Case cases[] = {
        {0, false, true, "\r        0 bytes encrypted.  "},
        {16, false, false, "\r       16 bytes encrypted.  "},
        {40, true, false, "\r       40 bytes decrypted. "},
        {40, true, true, "\r       40 bytes decrypted.  "},
        {123456789, false, false, "\r123456789 bytes encrypted.  "},
        {1234567890123LL, true, false, "\r1234567890123 bytes decrypted. "},
    };
    for (const Case& c : cases) {
        std::string out;
        FormatProgressRow(out, c.count, c.decrypting, c.final);
        EXPECT_EQ(out, c.row) << c.count;
    }
}

TEST(Progress, SpanRowsEqualOneRowPerBlock) {
    // Starting points around digit-count changes (also ones that are no multiple of 16, and
    // ones where the hundreds step on the first row), lengths around block edges and long
    // enough for the hundreds to carry through several columns.
    const long long starts[] = {0,        5,         16,        84,        94,
                                99984,    999999984, 999999970, 99999984,  4294967280LL};
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 40, 4096, 4097, 160016};
    for (bool decrypting : {false, true}) {
        for (long long start : starts) {
            for (std::size_t length : lengths) {
                std::string expected;
                for (std::size_t done = 0; done < length;) {
                    done += std::min<std::size_t>(16, length - done);
                    FormatProgressRow(expected, start + static_cast<long long>(done), decrypting, false);
                }
                std::string got;
                AppendProgressRows(got, start, length, decrypting);
                ASSERT_EQ(got, expected) << start << " " << length;
            }
        }
    }
}

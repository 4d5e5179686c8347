/*
 * Compares the progress row, byte for byte, with the text expected for given counts, directions
 * and times. FormatProgressRow makes the row with the count, and AppendProgressExtras adds share,
 * speed and time left behind it.
 */
#include <gtest/gtest.h>

#include "pipeline/progress.h"

// Counts of more than nine digits widen the row instead of being cut. The decryption row ends in
// one blank while running and two when final; the encryption row has two in both states.
TEST(Progress, RowsAreRightAlignedInNineColumns) {
    struct Case {
        long long count;
        bool decrypting;
        bool final;
        const char* row;
    };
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

// 5 MB in 2 s is 2.5 MB/s, so the other 8995 MB take 3598 s, shown as 59:58; from an hour on, 3999
// s becomes 1:06:39. A count past the length is taken as the length for the extras: 120 of 100 MB
// in a second gives 100% and 100 MB/s, though the row still prints 120000000.
TEST(Progress, ExtrasFollowTheCountInFixedColumns) {
    constexpr long long kMB = 1000000;
    struct Case {
        long long count;
        long long length;
        long long elapsedMs;
        bool decrypting;
        const char* row;
    };
    const Case cases[] = {
        // Too early for a speed: the share alone.
        {1048576, 100 * kMB, 150, false, "\r  1048576 bytes encrypted.     1%"},
        // 37 MB of 100 MB in a second: the 63 MB left take 1.7 s.
        {37 * kMB, 100 * kMB, 1000, false, "\r 37000000 bytes encrypted.    37%  37 MB/s  0:02 left"},
        // The decryption row is one column shorter; the extras start at the same column.
        {37 * kMB, 100 * kMB, 1000, true, "\r 37000000 bytes decrypted.    37%  37 MB/s  0:02 left"},
        {5 * kMB, 9000 * kMB, 2000, false, "\r  5000000 bytes encrypted.     0%  2.5 MB/s  59:58 left"},
        {10 * kMB, 40000 * kMB, 1000, false, "\r 10000000 bytes encrypted.     0%  10 MB/s  1:06:39 left"},
        {120 * kMB, 100 * kMB, 1000, false, "\r120000000 bytes encrypted.   100%  100 MB/s  0:00 left"},
    };
    for (const Case& c : cases) {
        std::string out;
        FormatProgressRow(out, c.count, c.decrypting, false);
        // Must follow the row in the same string, as the extras are lined up behind it.
        AppendProgressExtras(out, c.count, c.length, c.elapsedMs);
        EXPECT_EQ(out, c.row) << c.count;
    }
}

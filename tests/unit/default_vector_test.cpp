#include <gtest/gtest.h>

#include "state/settings.h"

// Files encrypted with the built-in vector depend on it: it must never change.
TEST(DefaultVector, IsTolvanexDefault) {
    const unsigned char pinned[16] = {84, 76, 85, 65, 70, 69, 68, 32, 88, 69, 78, 65, 86, 76, 79, 84};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kDefaultInitVector[i], pinned[i]) << i;
}

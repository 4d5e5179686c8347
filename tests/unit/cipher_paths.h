// The cipher paths a test runs on: every one this build and processor offer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/engine.h"

inline std::vector<CipherPath> AvailablePaths() {
    std::vector<CipherPath> paths;
    for (CipherPath p : {CipherPath::Portable, CipherPath::Fast})
        if (CipherPathAvailable(p)) paths.push_back(p);
    return paths;
}

// A parameterised test's name for its path.
inline std::string PathName(const testing::TestParamInfo<CipherPath>& info) {
    return info.param == CipherPath::Fast ? "Fast" : "Portable";
}

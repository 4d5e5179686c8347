// A test that works in a fresh temporary directory of its own, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process_run.h"

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

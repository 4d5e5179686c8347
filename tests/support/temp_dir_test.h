// A test that works in a fresh temporary directory of its own, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "expected_cipher.h"
#include "process_run.h"

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// A temporary directory that also holds keys.bin, an internal key file of random tables,
// with what the command-line tests expect of a run that loads it.
class KeyedDirTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        tables = RandomBytes(40960, 11);
        WriteFileBytes(Path("keys.bin"), tables);
    }
    // The ciphertext of `plain` under keys.bin and the default vector.
    std::string Encrypted(const std::string& plain) const {
        return CryptWhole(tables, DefaultVector(), plain, false);
    }
    // Off a terminal a file gets its final row only.
    static std::string Rows(std::size_t length, bool decrypting = false) {
        return FinalRowLine(length, decrypting);
    }
    // The console up to the first file: the title box and the loaded internal key file.
    static std::string Loaded(const std::string& name = "keys.bin") {
        return TitleBoxBytes() + "Internal keys read in from " + name + "\r\n";
    }

    std::string tables;
};

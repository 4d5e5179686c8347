// Slow, literal reading of key numbers and of the numbers of an external key file, over a
// whole text in memory, written from the rules step by step and sharing no code with the
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cipher/types.h"

struct RefNumber {
    bool found = false;      // a token was there
    bool malformed = false;  // the token broke the syntax (the read fails with code 106)
    std::int32_t value = 0;  // 0 when not found or malformed
};

// Reads one number at `pos` of `text` and moves `pos` past what it consumed.
RefNumber RefReadKeyNumber(const std::string& text, std::size_t& pos);

// The end test at `pos`: nothing left, or the next character is Ctrl-Z.
bool RefAtEnd(const std::string& text, std::size_t pos);

enum class RefStop { None, NotEnoughNumbers, KeyByteRange, VectorRange, Malformed };

struct RefKeyFile {
    RefStop stop = RefStop::None;
    int index = -1;         // byte or component at the stop
    bool inVector = false;  // the stop came while reading the vector
    CipherKey key{};
    InitVector initVector{};
    std::vector<std::pair<int, int>> announced;  // (component, value it takes), in order
};

// The numbers of an external key file holding `text`, with `initVector` holding
// `defaultVector` on entry.
RefKeyFile RefReadKeyFile(const std::string& text, const InitVector& defaultVector);

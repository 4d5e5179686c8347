// Reading and writing the plain-text vector files of tests/vectors: one record per line,
// words separated by blanks, lines starting with '#' are notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records of the file at `path`, each split into its words; notes and blank lines are
// left out. An unreadable file gives no records (the caller's count check then fails).
std::vector<std::vector<std::string>> ReadVectorRecords(const std::string& path);

// Lower-case hex of `size` bytes, and back. FromHex returns an empty vector on bad input.
std::string ToHex(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> FromHex(const std::string& hex);

// FNV-1a, 64 bits, over `size` bytes: a compact fingerprint of a large result.
std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size);

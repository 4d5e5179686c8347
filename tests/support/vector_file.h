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
// The same as 16 lower-case hex digits, as the vector files write it.
std::string Fnv1a64Hex(const std::uint8_t* data, std::size_t size);

// The value of the word "name=value" in `record`; false when there is none.
bool RecordField(const std::vector<std::string>& record, const std::string& name, std::string& value);

// A long byte string written as a rule, "pattern(i*M+A,N)": N bytes, byte i (from 0) is
// (i*M + A) mod 256. PatternRule writes the rule; PatternBytes gives its bytes, or false
// when `rule` is not one.
std::string PatternRule(unsigned multiplier, unsigned addend, std::size_t length);
bool PatternBytes(const std::string& rule, std::vector<std::uint8_t>& bytes);

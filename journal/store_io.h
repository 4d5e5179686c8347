// Steps that the journal store's files (store_*.cpp) share; everything else uses
// journal/store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The names in the journal folder: "run-<random>.journal" for a journal other runs look at,
// ".new-<random>" for one being made, ".lock" for the start lock.
inline constexpr char kJournalPrefix[] = "run-";
inline constexpr char kJournalSuffix[] = ".journal";
inline constexpr char kUnnamedPrefix[] = ".new-";
inline constexpr char kFolderLockName[] = ".lock";

// A journal's random part: 16 letters and digits (RandomName).
inline constexpr std::size_t kJournalNameLength = 16;
inline constexpr char kJournalNameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// The room a journal is prefilled with zeros in, a step at a time.
inline constexpr std::uint64_t kJournalStep = std::uint64_t{1} << 20;

// True for the name of a journal ("run-*.journal") and of one being made (".new-*").
bool IsJournalName(const std::string& name);
bool IsUnnamedJournalName(const std::string& name);

// Reads the whole open file from its start to its end, however many reads that takes (a
// journal is prefilled with zeros: its length is not its records' length). Returns 0 or the
// errno (`bytes` then empty).
int ReadJournalFile(int fd, std::vector<std::uint8_t>& bytes);

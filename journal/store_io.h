// Steps that the journal store's files (journal_*.cpp) share; everything else uses
// journal_store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The names in the journal folder: "run-<random>.journal" for a journal other runs look at,
// ".new-<random>" for one being made, ".lock" for the start lock.
inline constexpr char kJournalPrefix[] = "run-";
inline constexpr char kJournalSuffix[] = ".journal";
inline constexpr char kUnnamedPrefix[] = ".new-";
inline constexpr char kFolderLockName[] = ".lock";

// The room a journal is prefilled with zeros in, a step at a time.
inline constexpr std::uint64_t kJournalStep = std::uint64_t{1} << 20;

// True for the name of a journal ("run-*.journal") and of one being made (".new-*").
bool IsJournalName(const std::string& name);
bool IsUnnamedJournalName(const std::string& name);

// `prefix` followed by 16 random letters and digits. False when no random bytes can be had.
bool RandomJournalName(const char* prefix, std::string& name);

// Writes all `size` bytes at `offset` (or at the current position when `offset` is
// kAtPosition), again after an interruption or a short write. Returns 0 or the errno
// (ENOSPC for a write that stored nothing).
int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes zeros over [from, to). Returns 0 or the errno.
int WriteZerosAt(int fd, std::uint64_t from, std::uint64_t to);

// Makes the file durable: its data (fdatasync), or with `metadata` all of it (fsync, as a
// folder needs for its entries). A file that has nothing a flush can store (EINVAL, EROFS)
// counts as flushed. Returns 0 or the errno.
int FlushStored(int fd, bool metadata);

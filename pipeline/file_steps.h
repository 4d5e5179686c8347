// Steps that a file's rewriting takes whether it is rewritten alone (pipeline/file_alone.h) or in a
// batch of small files (pipeline/file_batch.h), so that both show and report exactly alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cipher/types.h"
#include "files/files.h"
#include "ledger/ledger.h"
#include "platform/errors.h"
#include "state/file_in_hand.h"

// True when `file` holds a key of this run (a key file it read or wrote).
bool IsKeyFileOfRun(const OpenFile& file);

// Leaves `path` as it is with a line that says why; the run then falls short of its request.
void SkipFile(const std::string& path, const char* why);

// What the ledger says of the run's pass over the open file `file` of `length` bytes, whose
// whole content is at `data` when the caller holds it (else its ends are read): the one
// place where a file's pass is weighed against what earlier runs did. Go when the ledger is
// off, does not know the content, or its ends cannot be read. Safe on worker threads.
LedgerVerdict WeighPass(OpenFile& file, std::uint64_t length, const std::uint8_t* data);

// Leaves `path` as it is because of the ledger's `verdict` (not Go): the skip line on the
// console and the refusal on standard error; the run then falls short of its request.
void RefuseFile(const std::string& path, LedgerVerdict verdict);

// Records in the ledger the whole pass in the run's direction that left the open file `file`
// at `length` bytes (its whole new content at `data` when held, else its ends are read
// back), its data durable.
void RecordPassResult(OpenFile& file, std::uint64_t length, const std::uint8_t* data);

// The announcing line of the file in hand (hand.path) in the direction of its pass (a run
// note: none in a quiet run), and the start of its count rows for a file of `length` bytes
// (-1: unknown); flushed before the file is touched.
void AnnounceFile(const FileInHand& hand, std::int64_t length);

// Ends the run over the file in hand (hand.path), after the exact count of its bytes
// rewritten (hand.byteCount; the running rows are paced on a terminal and not written at
// all in a log), once the ledger holds the passes recorded so far (LedgerWritePending) and
// the journal what the run finished and what the data flushes of a pass over `hand` under
// way made durable (JournalSaveBeforeStop).
[[noreturn]] void FailFile(FileInHand& hand, int code, std::uint32_t where, int err);

// FailFile for a read of the file in hand that failed with `err`.
[[noreturn]] void FailRead(FileInHand& hand, int err);

// FailFile for a write of the file in hand that stopped with `err` (0: it stored nothing,
// reported as a full disk).
[[noreturn]] void FailWrite(FileInHand& hand, int err);

// Ends the run with the report of a failing flush or close (`err`) of the file in hand, its
// rows being shown already, once the journal is saved as FailFile saves it.
[[noreturn]] void FailClose(FileInHand& hand, int err);

// Ends the run over the data file `path`, before any pass over it began, with the report of
// `err` (of an operation of `kind` at `where`), once the ledger and the journal hold what
// the run finished.
[[noreturn]] void FailDataFile(int err, IoKind kind, std::uint32_t where, const std::string& path);

// A write of `length` bytes at `offset` rewritten in the direction `decrypting` (`data`,
// entered with the ciphertext `entry` before it, `offset` on a block boundary) stopped after
// `put` bytes, inside a block: puts back that block's original bytes, the last one first
// and one byte per write, so that the file holds rewritten bytes up to some point and its
// old bytes after it whatever fails. Returns that point, counted from `offset`: the block's
// start when all went back.
std::size_t RestoreTornBlock(OpenFile& file, bool decrypting, const FeedbackRegister& entry,
                             const std::uint8_t* data, std::uint64_t offset, std::size_t length,
                             std::size_t put);

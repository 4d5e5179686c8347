// Bulk cipher feedback over a buffer of consecutive file blocks, with a portable path and a
// CPU-specific fast path chosen at run time. Both give exactly the bytes that CryptBlock
// gives when applied block by block.
#pragma once

#include <cstddef>
#include <vector>

#include "cipher/prepared.h"
#include "cipher/types.h"
#include "platform/threads.h"

enum class CipherPath { Portable, Fast };

// True when this CPU (and this build) can run `path`. Portable is always available.
bool CipherPathAvailable(CipherPath path);

// The path the program uses: Fast where available, else Portable.
CipherPath BestCipherPath();

// Has the fast path's encryption read its layout of `tables` (this very object, not one
// equal to it) from `prepared`, which PrepareTables must have filled from it, instead of
// laying the tables out again in every call: EncryptSpan and EncipherBlockOn handed `tables`
// use it from now on, on any thread. The program does this once per run, once its tables are
// final; both must then stay as they are while any call runs on them (tables changed
// afterwards would be enciphered under their old layout: wrong ciphertext). A call on other
// tables lays them out on its own stack and wipes that copy before it returns. Null `tables`
// forgets the layout. Must not be called while another thread runs a call of this file.
void UsePreparedTables(const InternalKeys* tables, const PreparedTables* prepared);

// Encrypts `length` bytes of `data` in place as consecutive blocks that start at a block
// boundary of the file. Only the last block may be shorter than 16 bytes, and then it must
// be the file's last (the register is unspecified after it). `feedback` enters holding the
// ciphertext before data[0] (or the vector) and leaves holding the last full ciphertext
// block. `path` must be available (CipherPathAvailable); otherwise behaviour is undefined.
void EncryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length);

// The same for decryption. Blocks are independent here, so up to `threads` threads (1 or
// more; 0 counts as 1) may share the work; the result does not depend on `threads`. All
// threads have finished when the call returns.
void DecryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length, unsigned threads);

// One range of a decryption, as handed to its thread.
struct DecryptRangeWork {
    CipherPath path;
    const InternalKeys* tables;
    FeedbackRegister* entry;  // the ciphertext block before the range
    std::uint8_t* data;
    std::size_t length;
};

// Cuts `length` bytes at `data` (as for DecryptSpan, `feedback` in force before them) into
// `ranges` ranges of whole blocks (fewer when there are fewer blocks, at least 1) that
// separate threads may decipher with RunDecryptRange in any order: the ciphertext block
// before each range is copied into `entry` now, which `work` points into, so both must
// stay as they are until the ranges are done. `feedback` moves on at once to what
// DecryptSpan leaves in it.
void PlanDecryptRanges(std::vector<DecryptRangeWork>& work, std::vector<FeedbackRegister>& entry,
                       CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback,
                       std::uint8_t* data, std::size_t length, unsigned ranges);

// Deciphers one range planned by PlanDecryptRanges, on the calling thread.
void RunDecryptRange(const DecryptRangeWork& work);

// A decryption running on threads of its own while the caller does other work (the data
// path writes the chunk before and reads the one after meanwhile).
struct DecryptJob {
    std::vector<SmallThread> workers;
    std::vector<DecryptRangeWork> work;   // one per range; a range's thread reads only its own
    std::vector<FeedbackRegister> entry;  // the ciphertext block before each range
};

// Starts decrypting `length` bytes at `data` as DecryptSpan does, on `threads` worker
// threads (ranges that get no thread are done here before it returns). With `threads` 0
// no thread is started: the whole span is decrypted in the call.
// `feedback` is updated at once to what DecryptSpan leaves in it, so that the span after
// this one can start before this one has finished. `data` and `tables` must stay as they
// are, and `job` must not be started again, until FinishDecryptSpan(job) has returned.
void StartDecryptSpan(DecryptJob& job, CipherPath path, const InternalKeys& tables,
                      FeedbackRegister& feedback, std::uint8_t* data, std::size_t length, unsigned threads);

// Waits until the job's span is decrypted. Does nothing for a job that is not running.
void FinishDecryptSpan(DecryptJob& job);

// A good worker count for StartDecryptSpan over `length` bytes when the process may use
// `cores` processors: 0 (decrypt in the call, no thread) on one core, 1 for spans too
// short to repay starting more, else one fewer than `cores` (at most 16), leaving a core
// to the caller's reading and writing.
unsigned DefaultDecryptThreads(std::size_t length, unsigned cores);

// EncipherBlock computed on `path`; the result is the same on every available path.
CipherBlock EncipherBlockOn(CipherPath path, const InternalKeys& tables, CipherBlock in);

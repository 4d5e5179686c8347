// Bulk cipher feedback over a buffer of consecutive file blocks, with a portable path and a
// CPU-specific fast path chosen at run time. Both give exactly the bytes that CryptBlock
// gives when applied block by block.
#pragma once

#include <cstddef>
#include <vector>

#include "cipher/chain_span.h"
#include "cipher/prepared.h"
#include "cipher/types.h"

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

// Encrypts each of the `count` spans at `spans` exactly as EncryptSpan would on it alone, its
// register left as EncryptSpan leaves it; the spans are independent chains (separate files)
// whose blocks the fast path enciphers interleaved on the calling thread, so that one chain
// fills the units another leaves idle. Lengths may differ: a span that ends drops out while
// the others go on. Spans and registers must not overlap. `path` as for EncryptSpan.
void EncryptChains(CipherPath path, const InternalKeys& tables, ChainSpan* spans, std::size_t count);

// The same for decryption, on the calling thread. (Blocks are independent here: to share a
// span between threads, see PlanDecryptRanges.)
void DecryptSpan(CipherPath path, const InternalKeys& tables, FeedbackRegister& feedback, std::uint8_t* data,
                 std::size_t length);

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

// A good count of worker threads to share the ranges of `length` bytes with the caller when
// the process may use `cores` processors: 0 (decrypt in the call, no thread) on one core, 1
// for spans too short to repay more, else one fewer than `cores` (at most 16), leaving a
// core to the caller's reading and writing.
unsigned DefaultDecryptThreads(std::size_t length, unsigned cores);

// EncipherBlock computed on `path`; the result is the same on every available path.
CipherBlock EncipherBlockOn(CipherPath path, const InternalKeys& tables, CipherBlock in);

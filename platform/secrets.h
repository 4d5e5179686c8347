// Key material in memory: wiped in a way the compiler keeps, and registered so that every
// end of the run wipes it.
#pragma once

#include <cstddef>

// Zeroes `size` bytes in a way the compiler cannot drop (key material before exit).
void WipeMemory(void* data, std::size_t size);

// Registers a buffer holding key material, to be wiped by WipeSecrets. Up to
// kSecretCapacity buffers; registering one more is a fault of the program, which ends the
// run with the report (code 162 at 0006:0005) rather than leave that buffer unwiped.
void RegisterSecret(void* data, std::size_t size);

constexpr std::size_t kSecretCapacity = 32;

// Wipes `size` bytes at `data` (a buffer of this process's own heap, registered or not) and
// gives the whole pages inside them back to the system, so that a large buffer not wanted
// for a while stops counting towards the process's memory; they read as zeros when next
// touched, and the buffer stays usable. Where the system keeps the pages, they stay wiped.
void ReleasePages(void* data, std::size_t size);

// Wipes every registered buffer. Safe to call at any time and more than once.
void WipeSecrets();

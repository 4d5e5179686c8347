// Key material in memory: wiped in a way the compiler keeps, registered so that every end of
// the run wipes it, kept out of core dumps and, where the system allows, out of swap.
#pragma once

#include <cstddef>

// Zeroes `size` bytes in a way the compiler cannot drop (key material before exit).
void WipeMemory(void* data, std::size_t size);

// Registers a buffer holding key material, to be wiped by WipeSecrets, and returns true. It
// is not marked for core dumps as AllocateSecret's are: it may share its pages with other
// data. Up to kSecretCapacity buffers; one more is a fault of the program: it is wiped at
// once (nothing would wipe it later) and false returned, for the caller to end the run with
// the report (RegisterSecretOrFail, console/run_end.h).
[[nodiscard]] bool RegisterSecret(void* data, std::size_t size);

// A buffer of `size` bytes for file data as it is rewritten, registered as RegisterSecret
// does; null when the memory cannot be had, and null with `full` set when it cannot be
// registered (the memory is given back then). It starts on a page boundary: the system copies
// to and from such a buffer several times faster than to one 16 bytes past a page, where
// `new[]` puts large blocks (docs/performance.md, "Buffers on page boundaries"), and
// ReleaseSecret can give back all of its pages. Its pages are marked to be left out of any
// core dump (MADV_DONTDUMP; the process turns core dumps off as well, app/hardening.h),
// a mark the system may refuse, which leaves the buffer as usable. It lives to the end of
// the run.
void* AllocateSecret(std::size_t size, bool& full);

// Locks the pages of the registered buffer at `data` in memory (mlock), so that the system
// never writes them to swap; true when they are locked. False, with nothing changed, for a
// buffer not registered and where the system refuses: the locked memory of a process is
// capped by RLIMIT_MEMLOCK (`ulimit -l`; 8 MiB on most current systems, 64 KiB on older
// ones; no cap with CAP_IPC_LOCK, as for root), and the buffer then stays usable and wiped as any other, only
// it may be paged out. A locked buffer stays locked to the end of the process: ReleaseSecret
// wipes it but cannot give its pages back. Meant for the few small buffers that hold the key
// itself (the tables and their layouts), not for file data.
bool LockSecret(void* data);

constexpr std::size_t kSecretCapacity = 32;

// Wipes the registered buffer at `data` and gives its whole pages back to the system, so that
// a large buffer not wanted for a while stops counting towards the process's memory: they
// read as zeros when next touched, and the buffer stays registered and usable. Until
// TakeSecretBack, WipeSecrets leaves it alone (it holds nothing; wiping it would only bring
// its pages back). Does nothing for a buffer not registered, or released already.
void ReleaseSecret(void* data);

// Marks a buffer given back by ReleaseSecret as in use again: call it before anything is
// put into it, or WipeSecrets will not wipe what it then holds.
void TakeSecretBack(void* data);

// Wipes every registered buffer. Safe to call at any time and more than once.
void WipeSecrets();

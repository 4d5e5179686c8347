// The two ways a run ends early: an orderly stop, and the run-time error report after a
// checked operation failed. Also the mapping of system errors onto the program's codes.
#pragma once

#include <cstdint>
#include <string_view>

// Place of failure shown as SSSS:OOOO in the report: the area of the program (high half)
// and the operation within it (low half). The values are stable (a retired one is never
// given to another operation); the README lists them.
namespace place {
constexpr std::uint32_t kConsoleWrite = 0x0001'0001;
constexpr std::uint32_t kConsoleRead = 0x0001'0002;
constexpr std::uint32_t kDataOpen = 0x0002'0001;
constexpr std::uint32_t kDataRead = 0x0002'0003;
constexpr std::uint32_t kDataWrite = 0x0002'0005;
constexpr std::uint32_t kDataClose = 0x0002'0007;
constexpr std::uint32_t kDataMemory = 0x0002'0008;
constexpr std::uint32_t kNameTooLong = 0x0002'0009;
constexpr std::uint32_t kInternalKeyMemory = 0x0003'0001;
constexpr std::uint32_t kInternalKeyClose = 0x0003'0003;
constexpr std::uint32_t kInternalKeyCreate = 0x0003'0004;
constexpr std::uint32_t kInternalKeyWrite = 0x0003'0005;
constexpr std::uint32_t kInternalKeyFlush = 0x0003'0006;
constexpr std::uint32_t kKeyFileRead = 0x0004'0001;
constexpr std::uint32_t kKeyFileClose = 0x0004'0002;
constexpr std::uint32_t kKeyNumber = 0x0004'0003;
constexpr std::uint32_t kTypedNumber = 0x0005'0001;
constexpr std::uint32_t kMemory = 0x0006'0001;
constexpr std::uint32_t kUnexpected = 0x0006'0002;
constexpr std::uint32_t kJournalWrite = 0x0007'0001;
constexpr std::uint32_t kJournalFlush = 0x0007'0002;
}  // namespace place

// Which kind of operation failed, since EIO maps to a different code for each.
enum class IoKind { Read, Write, Other };

// The program's code (Overview table) for a system errno. Unknown values become 162.
int MapErrno(int err, IoKind kind);

// The status of a run that ended in order but did not do everything it was asked (a key
// file missing, a specification that matched nothing, a matched file skipped, ...).
constexpr int kStatusShortfall = 1;

// Records that the run falls short of what it was asked: writes "tolvanex: " and `reason`
// and a line end on standard error at once, and turns a later StopRun(0) into
// StopRun(kStatusShortfall). Safe to call any number of times.
void NoteShortfall(std::string_view reason);

// True once NoteShortfall was called.
bool RunFellShort();

// Orderly end: flushes pending console output, restores the terminal, removes the break
// handlers, wipes key material and exits with `status` (kStatusShortfall in place of 0
// after NoteShortfall). Never returns.
[[noreturn]] void StopRun(int status);

// Ends the run after a failed checked operation: everything StopRun does short of exiting,
// then "Runtime error NNN at SSSS:OOOO." and CR LF on the console, then, when `subject` is
// not empty or `sysErrno` is not 0, one plain line on standard error naming them
// ("tolvanex: ro/b.txt: Permission denied"). Exits with `code` as status. Never returns.
[[noreturn]] void ReportRunError(int code, std::uint32_t where, std::string_view subject = {},
                                 int sysErrno = 0);

// ReportRunError with the code mapped from `sysErrno`.
[[noreturn]] void ReportSystemError(int sysErrno, IoKind kind, std::uint32_t where,
                                    std::string_view subject);

// Exits with status 255 after writing "^C" and a line end; used when a break is noticed.
[[noreturn]] void EndRunByBreak();

// Zeroes `size` bytes in a way the compiler cannot drop (key material before exit).
void WipeMemory(void* data, std::size_t size);

// Registers a buffer holding key material, to be wiped on every exit path. Up to 16.
void RegisterSecret(void* data, std::size_t size);

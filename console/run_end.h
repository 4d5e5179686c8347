// The ways a run ends: in order, after a break, or with the run-time error report after a
// checked operation failed; and the notes on standard error that a run leaves on its way.
// Every end writes the pending console output, puts the terminal back, removes the break
// handlers, lets go of the data file's lock and wipes the key material, on the screen too
// (WipeKeyFromScreen, before the end's own last words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/errors.h"
#include "platform/place_codes.h"

// The status of a run that ended in order but did not do everything it was asked (a key
// file missing, a file spec that matched nothing, a matched file skipped, ...).
constexpr int kStatusShortfall = 1;

// Records that the run falls short of what it was asked: writes "tolvanex: " and `reason`
// on standard error at once (WriteErrorLine: after the console's pending output, on a row
// of its own), and turns a later StopRun(0) into StopRun(kStatusShortfall). Safe to call
// any number of times.
void NoteShortfall(std::string_view reason);

// Writes "tolvanex: warning: " and `text` on standard error at once (WriteErrorLine), and
// nothing on the console; the run goes on and its status does not change.
void NoteWarning(std::string_view text);

// Makes every end of the run from now on (StopRun, ReportRunError, EndRunByBreak) write
// `line` as the last line on the console (after the report, for a report): what a dry run
// says of every end. Set once the console is open.
void SetClosingLine(std::string_view line);

// Orderly end: flushes pending console output (checked when `status` is 0: a failure there
// ends the run with the report instead), restores the terminal, removes the break handlers,
// wipes key material and exits with `status` (kStatusShortfall in place of 0 after
// NoteShortfall). Never returns.
[[noreturn]] void StopRun(int status);

// Ends the run after a failed checked operation: everything StopRun does short of exiting,
// then "Runtime error NNN at SSSS:OOOO." and CR LF on the console, then, when `subject` is
// not empty or `sysErrno` is not 0, one plain line on standard error naming them
// ("tolvanex: ro/b.txt: Permission denied", by WriteErrorLine). Exits with `code` as status. Never returns.
[[noreturn]] void ReportRunError(int code, std::uint32_t where, std::string_view subject = {},
                                 int sysErrno = 0);

// ReportRunError with the code mapped from `sysErrno`.
[[noreturn]] void ReportSystemError(int sysErrno, IoKind kind, std::uint32_t where, std::string_view subject);

// Used when a break is noticed: holds further breaks back, writes "^C" and a line end, does
// what every end does (the terminal restored, the key material wiped), then ends the process
// by the signal that broke the run (BreakSignal; SIGINT when none did), so that its parent
// sees it ended by that signal (a shell: status 130 for Ctrl-C) and stops a loop. The file
// in hand is left whole or stopped at a block boundary before this is called.
[[noreturn]] void EndRunByBreak();

// RegisterSecret (platform/secrets.h), ending the run with the report (code 162 at 0006:0005)
// when kSecretCapacity buffers are registered already: a fault of the program, which must
// not leave that buffer unwiped (it is wiped at once).
void RegisterSecretOrFail(void* data, std::size_t size);

// AllocateSecret, ending the run as RegisterSecretOrFail does when the buffer cannot be
// registered; null when the memory cannot be had (the caller reports that at its place).
void* AllocateSecretOrFail(std::size_t size);

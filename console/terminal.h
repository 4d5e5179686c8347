// The controlling terminal as keyboard: opening /dev/tty, raw mode and its restoration, and
// reading single keys and edited lines. Key decoding and line editing themselves are pure
// (key_decoder.h, line_editor.h); this file holds the system calls.
#pragma once

#include <cstdint>
#include <span>

#include "console/line_editor.h"

// Results of the reads besides key codes 0..255.
constexpr int kKeyInterrupted = -1;  // a break is pending, or a signal cut the wait short
constexpr int kKeyFailed = -2;       // the read failed; errno tells why (EIO at hang-up)

// Longest wait for the rest of an escape sequence once its ESC has arrived; an ESC with
// nothing behind it after this long is the ESC key.
constexpr int kEscapeTimeoutMs = 50;

// Opens /dev/tty for reading and writing (close-on-exec) once; later calls give the same
// descriptor. Returns the descriptor, or -1 with errno set (no controlling terminal).
int OpenTerminal();

// The descriptor OpenTerminal gave, or -1.
int TerminalFd();

// Saves the terminal's mode and switches to raw input: no echo, no line buffering, Ctrl-S/Q
// and CR translation off, Ctrl-Z and Ctrl-\ plain keys. Ctrl-C still raises SIGINT (the
// terminal then discards the keys waiting). Output processing is kept, and keys typed ahead
// are kept. Returns false with errno set when the terminal refuses; nothing is changed then.
// While raw mode is in force, a stop from outside (SIGTSTP) first gives the terminal back in
// its saved mode, and raw mode comes back when the process goes on (SIGCONT) in the
// foreground; the next key read then returns kKeyInterrupted and TakeTerminalContinued tells
// it. The first call installs the handlers for that (a SIGTSTP ignored then stays ignored).
bool EnterRawMode();

// Puts back the mode saved by EnterRawMode. Does nothing when there is none. Safe to call any
// number of times, from any exit path and from a signal handler.
void RestoreTerminalMode();

// The size of the terminal on `fd` in character cells, asked anew on every call so that a
// resize shows at the next drawing without any signal handling. False when `fd` is no
// terminal or the terminal does not tell (a size of 0); the values are then unchanged.
bool QueryTerminalSize(int fd, int& columns, int& rows);

// Restores the mode and closes the descriptor.
void CloseTerminal();

// One key code for one key press (key_decoder.h): a character code, or 0 and on the next call
// the scan code. Returns kKeyInterrupted, without waiting, when BreakCount() has grown since
// the last read that returned it, or raw mode came back after a stop not yet told, and also
// when a signal arrives during the wait; the caller then checks for a break (and a continue:
// TakeTerminalContinued), and nothing typed is lost by calling again. The break signals
// (AddBreakSignals) and the stop signals are held back between those checks and the wait, so
// a break or continue arriving just before a read cannot leave it waiting for a key. Returns
// kKeyFailed with errno set on failure.
int ReadTerminalKey();

// True once after raw mode came back when the process went on from a stop: what the
// terminal showed of the dialogue may be gone below the shell's lines, and the caller draws
// the row being answered again.
bool TakeTerminalContinued();

// Writes the line typed so far into `editor` again, as its echo showed it, behind a row
// drawn again after a continue. False with errno set when the write fails.
bool EchoTerminalLine(const LineEditor& editor);

// Drops the keys typed ahead, both those the terminal holds and those already decoded.
void DiscardTerminalInput();

// The buffer in which bytes read from the terminal wait to be decoded. Typed keys pass through
// it (each is zeroed once decoded); the caller registers it to be wiped on every exit path.
std::span<std::uint8_t> PendingTerminalBytes();

enum class LineReadStatus { Done, Interrupted, Failed };

// Reads keys into `editor` and writes their echo until Enter ends the line (Done: the line is
// LineEditorText(editor)); a UTF-8 character goes to the editor as its bytes. Interrupted: a
// signal arrived while waiting or writing; the editor keeps the line so far and a further
// call goes on with it. Failed: errno tells why. The caller resets the editor before each
// new line.
LineReadStatus ReadTerminalLine(LineEditor& editor);

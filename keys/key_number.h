// The syntax of one number of a key or vector: in the external key file and at the keyboard.
#pragma once

#include <cstdint>
#include <string_view>

#include "keys/text_stream.h"

constexpr int kCtrlZ = 26;  // ends a text as its physical end does

struct KeyNumberScan {
    bool found = false;      // a token was read (false: only separators before Ctrl-Z or end)
    bool malformed = false;  // the token broke the syntax; value is then 0
    std::int32_t value = 0;
};

// Skips separators (codes 0..32 except 26), stops without consuming in front of Ctrl-Z or
// the end, else consumes the token (bytes 33..255, only the first 32 count) and leaves the
// byte that ended it unread. Pure but for the stream's refills.
KeyNumberScan ScanKeyNumber(TextStream& stream);

// ScanKeyNumber, with a malformed token ending the run: ReportRunError(106) at `where`, the
// plain line on standard error naming `subject`. Returns 0 when no token was found.
std::int32_t ReadKeyNumber(TextStream& stream, std::uint32_t where, std::string_view subject = {});

// True when no byte is left or the next byte is Ctrl-Z. Consumes nothing.
bool AtTextEnd(TextStream& stream);

// A key text read whole into memory before a number is looked at: a pipe or FIFO, whose
// writer (gpg -d, a shell's <(...)) gets to finish and whose length is known only at its
// end, and the key file read beside a loaded internal key file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/files.h"

struct KeyText {
    const std::uint8_t* data = nullptr;  // in the run's key text buffer
    std::size_t size = 0;                // at most kKeyTextLimit
    bool overLimit = false;              // more than kKeyTextLimit bytes came
};

// Reads the open key file `file` to its end, or to kKeyTextLimit + 1 bytes, into the run's
// one key text buffer, a secret buffer that every end of the run wipes (no memory for it:
// code 203 at kKeyFileRead); `size` counts the first kKeyTextLimit bytes of it. What the
// console holds is shown first: a pipe's writer may be waiting for a person (gpg asking for
// a passphrase). A break while it waits, or a failing read, ends the run as ReadTextChunk
// does.
KeyText ReadKeyText(const OpenFile& file);

// Wipes the text and gives the buffer's pages back; `text` is empty afterwards. Safe to call
// for an empty text.
void ReleaseKeyText(KeyText& text);

// Why a pipe that gave more than kKeyTextLimit bytes is not read, for a message.
std::string PipeOverLimitReason();

// The count row under a file's announcing line: CR, the count right-aligned in 9 columns,
// then the direction's text. Rows for many blocks are formatted in one go, cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The row shown after a block: " bytes decrypted. " or " bytes encrypted.  ".
// The final row of a file: " bytes decrypted.  " or " bytes encrypted.  ".
void FormatProgressRow(std::string& out, std::int64_t count, bool decrypting, bool final);

// The room that PutProgressRows needs for a span of `length` bytes.
std::size_t ProgressRowsCapacity(std::size_t length);

// Writes at `out` the rows of every block of a span that starts at `startCount` and holds
// `length` bytes, exactly as AppendProgressRows appends them, and returns the end of the
// rows. `out` must have room for ProgressRowsCapacity(length) bytes; bytes past the end
// returned may be overwritten too.
char* PutProgressRows(char* out, std::int64_t startCount, std::size_t length, bool decrypting);

// Appends the rows of every block of a span that starts at `startCount` and holds `length`
// bytes: counts startCount + 16, + 32, ..., the last being startCount + length. Appends
// exactly what FormatProgressRow would for each count, in order.
void AppendProgressRows(std::string& out, std::int64_t startCount, std::size_t length,
                        bool decrypting);

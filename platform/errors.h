// The mapping of the system's errors onto the program's failure codes.
#pragma once

// Which kind of operation failed, since EIO maps to a different code for each.
enum class IoKind { Read, Write, Other };

// The program's code (2, 3, 4, 5, 101, 150, 160 to 162, 203; the README's table) for a
// system errno. Unknown values become 162.
int MapErrno(int err, IoKind kind);

// What a file should hold after a run: cipher feedback over the whole file, block by block,
// with the program's portable block step (itself pinned by the known-answer vectors).
#pragma once

#include <string>

#include "cipher/types.h"

InternalKeys TablesFromBytes(const std::string& bytes);
std::string CryptWhole(const std::string& tableBytes, const InitVector& iv, const std::string& data,
                       bool decrypting);
InitVector DefaultVector();

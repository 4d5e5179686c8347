// What a file should hold after a run: cipher feedback over the whole file, block by block,
// with the program's portable block step (itself pinned by the known-answer vectors).
#pragma once

#include <string>

#include "cipher/types.h"

InternalKeys TablesFromBytes(const std::string& bytes);
std::string CryptWhole(const std::string& tableBytes, const InitVector& iv, const std::string& data,
                       bool decrypting);
InitVector DefaultVector();

// The 40960 bytes that the literal transcription of the generation makes from `key`.
std::string GeneratedTables(const CipherKey& key);

// The key given as the numbers 1, 2, ... 16: byte 15 is 1, byte 0 is 16.
CipherKey CountingKey();

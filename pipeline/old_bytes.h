// The warning that encrypting in place may leave the old plaintext on the disk.
#pragma once

#include <string>

#include "files/storage.h"

// When encrypting, and `facts` (of the file at `path`, from ReserveDataFileSpace) say that
// the rewrite writes new blocks, writes one warning on standard error naming the file system
// and what stays there; once per file system a run, and never when decrypting (what stays
// then is ciphertext). Main thread only.
void SayWhereOldBytesStay(const StorageFacts& facts, const std::string& path);

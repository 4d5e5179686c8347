// Generating the run's table set from a key, behind the progress line.
#pragma once

#include "cipher/types.h"

// Obtains g_run.tables (no memory: code 203, before any output) and fills all 160 boxes
// from `key`, writing before each box the line "Filling substitution boxes for round R of
// 10, byte K of 16.  " over the previous one, and a line end after the last; on a terminal
// too narrow for the line of round 10, byte 16, the lines "Round R of 10, byte K of 16.  ".
// Off a terminal only the last of these lines is written (ConsoleWriteTransient); a quiet
// run writes none of them (state/run_notes.h). The key is not changed.
void GenerateInternalKeys(const CipherKey& key);

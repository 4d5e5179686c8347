// Small files of one file spec rewritten together: opened, read and rewritten in memory on
// several threads, their journal records flushed once for the batch, written in order, made
// durable together, and shown exactly as a run that takes them one by one shows them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How many matches to gather for the next batch: fewer when the last ones were larger, so
// that a batch fits in its memory.
std::size_t NextBatchSize();

// Rewrites the matches `names` of g_run.search (in this order) as ProcessFile(prefix +
// name, name) would one after another: every line, count, skip, report, status and break
// as there, and every byte of every file. Files that do not fit a batch (large ones, ones
// an interrupted run left, ones that change under it) go to ProcessFile at their turn.
// Where it differs: the first break finishes the batch's files in hand, not only one; and a
// failing flush of one file can leave files after it in its batch rewritten too (recorded
// in the journal, so the same command finishes them).
void ProcessBatch(const std::vector<std::string>& names);

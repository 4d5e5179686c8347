// The matches of the run's file specs rewritten several at a time: small files read and
// rewritten in memory, larger ones (up to 32 MiB) side by side, each on a worker thread; the
// records of a group flushed once, the group made durable together, and every file shown
// exactly as a run that takes them one by one shows it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/search.h"

// A match of a file spec: the search that found it and holds its directory, its name there
// and the path shown for it (the directory part it was named with, and the name).
struct FoundMatch {
    const DirectorySearch* search = nullptr;
    std::string name;
    std::string path;
};

// How many matches of a batch to open and read together as its next wave, its searches
// holding `directories` directories: fewer when the last small ones were larger, so that a
// wave's small files fit in their memory, and never more than the open files the process may
// hold allow for two waves at once beside those directories.
std::size_t NextWaveSize(std::size_t directories);

// True when a batch of `matches` matches (at least one), whose searches hold `directories`
// directories between them, may take one more from one of those: within the most matches a
// batch gathers, and within the open files the process may hold with every directory held.
bool BatchHasRoom(std::size_t matches, std::size_t directories);

// Rewrites `matches` (in this order; each search holding its directory) as ProcessFile(
// search, path, name) would one after another: every line, count, skip, report, status and
// break as there, and every byte of every file. Files that do not fit a batch (larger than
// 32 MiB, ones an interrupted run left, ones that change length) go the way of a file alone
// at their turn. Where it differs: the first break finishes every file in hand, not only
// one, and a break that stops the file in hand (BreakStopsFile) stops each of them at a
// block boundary; and a failing flush or close of
// one file (or a failing write of a file rewritten side by side) can leave files after it in
// its group rewritten too (recorded in the journal, so the same command finishes them).
void ProcessBatch(const std::vector<FoundMatch>& matches);

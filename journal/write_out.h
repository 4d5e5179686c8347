// The journal's write-outs: what waits (g_journal.waiting, records made since the last one)
// framed as the next write-out, appended to the journal file or written as a whole new
// journal in its place, and flushed, at once or in the background on one of the store's
// flush lanes (kJournalFlushLanes). Keeps g_journal.durable, the last write-out known to be
// on the disk. Nothing outside the journal includes this.
//
// Order: a write-out is written before its flush starts; a flush covers every write-out
// written before it started, so the one a lane ends makes that and all before it durable.
// A replacement of the whole journal waits first for every flush of the old file.
#pragma once

#include <cstdint>
#include <vector>

#include "journal/format.h"

// Ends the run with the report of a failing journal write or flush.
[[noreturn]] void JournalFailed(std::uint32_t where, int err);

// Starts the write-out of what waits if a flush lane is free (taking the flushes that have
// ended, never waiting): records go out as early as they can, so that the chunk they stand
// for rarely waits for them. Two lanes: a record made while the flush before it runs need
// not wait for that one to end before its own starts (each waits behind the data's writes on
// the disk, longer than a chunk takes).
void WriteOutIfIdle();

// Waits until write-out `needed` is durable, writing it out first if it still waits.
void SettleUpTo(std::uint64_t needed);

// Waits for every flush of the journal still running (their write-outs are durable then).
void SettleJournal();

// Writes and flushes what waits, and waits for every flush of the journal. A failing
// journal ends the run with the report.
void WriteAndFlush();

// The run is about to end with a report: waits for the flushes still running and writes out
// what waits, flushing it, without a report when any of it fails (the run's own report
// follows). A flush that fails ends it there: nothing is written that the disk does not
// hold already.
void WriteOutBeforeStop();

// A journal's whole content: a header and `records`, as one write-out frame that says how
// much room the file made with it holds (JournalFirstRoom), so that a journal cut short
// after it is known; `capacity` is set to the room to make it with: twice its size and at
// least kJournalCapacity, or its size alone when `final` (a journal kept at the run's end).
// Takes the next write-out number.
std::vector<std::uint8_t> WholeJournal(const std::vector<FileRecord>& records, bool final,
                                       std::uint64_t& capacity);

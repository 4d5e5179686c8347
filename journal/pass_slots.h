// The chunk buffers a pass keeps records for: the data pass numbers its buffers by them
// (journal/journal.h), and the journal's state holds one slot for each (journal_state.h).
#pragma once

// The chunk buffers a pass may keep records for at once, numbered from 0.
inline constexpr int kJournalSlots = 6;

// The journal's flushes in the background and small services of the journal store. The
// folder, this run's file and the other runs' journals are in store_folder.cpp,
// store_file.cpp and store_found.cpp.
#include "journal/store.h"

#include <unistd.h>

#include "console/error_lines.h"
#include "files/flush_thread.h"

namespace {

// The journal's own flush in the background, apart from the data file's.
struct JournalBackground {
    FlushThread thread;
    bool running = false;  // a flush was started on the thread and its end not yet taken
    bool pending = false;  // a flush is owed (started, or to be made at the end)
};

JournalBackground g_background[kJournalFlushLanes];

}  // namespace

int StartJournalFlush(JournalFile& journal, int lane) {
    JournalBackground& b = g_background[lane];
    b.pending = true;
    b.running = StartThreadFlush(b.thread, journal.fd);
    return 0;
}

bool JournalFlushEnded(JournalFile& journal, int lane) {
    (void)journal;
    JournalBackground& b = g_background[lane];
    if (!b.pending) return true;
    if (!b.running) return false;  // EndJournalFlush flushes then
    int result = 0;
    return ThreadFlushEnded(b.thread, result);
}

int EndJournalFlush(JournalFile& journal, int lane) {
    JournalBackground& b = g_background[lane];
    if (!b.pending) return 0;
    b.pending = false;
    if (b.running) {
        b.running = false;
        return WaitThreadFlush(b.thread);
    }
    return FlushJournal(journal);
}

void JournalWarning(const std::string& text) { WriteErrorLine("tolvanex: " + text); }

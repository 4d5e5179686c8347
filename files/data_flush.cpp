/*
 * Turns an open file into its descriptor's background flush counts or a direct flush; standard
 * streams give 0.
 */
#include "files/data_flush.h"

#include "files/background_flush.h"
#include "files/flush.h"

std::uint64_t DataFlushesStarted(const OpenFile& file) {
    return file.standardStream ? 0 : FlushesStartedInBackground(file.fd);
}

std::uint64_t DataFlushesDone(const OpenFile& file, bool wait) {
    return file.standardStream ? 0 : FlushesDoneInBackground(file.fd, wait);
}

int FlushDataNow(OpenFile& file) {
    // CloseFile leaves fd at -1, which counts as success.
    if (file.fd < 0 || file.standardStream) return 0;
    return FlushDescriptor(file.fd, FlushScope::Data);
}

#include "files/data_flush.h"

#include <unistd.h>

#include <cerrno>

#include "files/background_flush.h"

std::uint64_t DataFlushesStarted(const OpenFile& file) {
    return file.standardStream ? 0 : FlushesStartedInBackground(file.fd);
}

std::uint64_t DataFlushesDone(const OpenFile& file, bool wait) {
    return file.standardStream ? 0 : FlushesDoneInBackground(file.fd, wait);
}

int FlushDataNow(OpenFile& file) {
    if (file.fd < 0 || file.standardStream) return 0;
    if (::fdatasync(file.fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

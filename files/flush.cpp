/*
 * Turns a flush scope into its one system call and folds the outcome into a returned errno, so
 * callers need not read errno.
 */
#include "files/flush.h"

#include <unistd.h>

#include <cerrno>

int FlushDescriptor(int fd, FlushScope scope) {
    int result = 0;
    switch (scope) {
        case FlushScope::Data: result = ::fdatasync(fd); break;
        case FlushScope::All: result = ::fsync(fd); break;
        case FlushScope::FileSystem: result = ::syncfs(fd); break;
    }
    if (result == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

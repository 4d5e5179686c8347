/*
 * Turns an errno into a failure code with one switch, where related errnos share a code.
 */
#include "platform/errors.h"

#include <cerrno>

int MapErrno(int err, IoKind kind) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY: return 5;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return 101;
        case EROFS: return 150;
        case ENOMEM: return 203;
        // A failed write gives 160 and a failed read 161; other operations share 162 with unknown
        // errnos.
        case EIO: return kind == IoKind::Write ? 160 : kind == IoKind::Read ? 161 : 162;
        default: return 162;
    }
}

// Test helper: another program's locks on a file, as the tests need them.
//   file_lock hold KIND FILE  takes a lock of KIND on FILE without waiting, writes "held\n"
//                             and keeps it until its standard input ends. KIND:
//                               flock       flock LOCK_EX
//                               write       fcntl F_SETLK F_WRLCK over the whole file
//                               read        fcntl F_SETLK F_RDLCK over the whole file
//                               ofd         fcntl F_OFD_SETLK F_WRLCK over the whole file
//                               lockf-part  lockf F_TLOCK on 100 bytes from offset 1000
//   file_lock probe FILE      asks how FILE is locked by others and writes one line:
//                             "flock:F getlk:G ofdgetlk:O setlk:S", where F is "free" or
//                             "held" (a shared flock refused), G and O the type that
//                             F_GETLK and F_OFD_GETLK report for a read lock over the whole
//                             file ("none", "read" or "write"), and S "taken" or the errno
//                             name ("EAGAIN") of a read lock F_SETLK asked for.
// Ends with status 0, or 2 and a line on standard error when a step fails.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& step) {
    std::fprintf(stderr, "file_lock: %s: %s\n", step.c_str(), std::strerror(errno));
    std::exit(2);
}

struct flock WholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

void Hold(const std::string& kind, int fd) {
    struct flock range = WholeFile(kind == "read" ? F_RDLCK : F_WRLCK);
    bool taken = false;
    if (kind == "flock") {
        taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else if (kind == "write" || kind == "read") {
        taken = ::fcntl(fd, F_SETLK, &range) == 0;
    } else if (kind == "ofd") {
        taken = ::fcntl(fd, F_OFD_SETLK, &range) == 0;
    } else if (kind == "lockf-part") {
        taken = ::lseek(fd, 1000, SEEK_SET) == 1000 && ::lockf(fd, F_TLOCK, 100) == 0;
    } else {
        errno = EINVAL;
    }
    if (!taken) Fail("hold " + kind);
    if (::write(STDOUT_FILENO, "held\n", 5) != 5) Fail("write");
    char c;
    while (::read(STDIN_FILENO, &c, 1) != 0) {
        if (errno == EINTR) continue;
    }
}

const char* TypeName(short type) {
    return type == F_UNLCK ? "none" : type == F_RDLCK ? "read" : type == F_WRLCK ? "write" : "?";
}

void Probe(int fd) {
    const bool flockFree = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    if (!flockFree && errno != EWOULDBLOCK) Fail("flock");
    if (flockFree) ::flock(fd, LOCK_UN);
    struct flock classic = WholeFile(F_RDLCK);
    if (::fcntl(fd, F_GETLK, &classic) != 0) Fail("F_GETLK");
    struct flock ofd = WholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &ofd) != 0) Fail("F_OFD_GETLK");
    struct flock take = WholeFile(F_RDLCK);
    const bool taken = ::fcntl(fd, F_SETLK, &take) == 0;
    if (!taken && errno != EAGAIN && errno != EACCES) Fail("F_SETLK");
    std::printf("flock:%s getlk:%s ofdgetlk:%s setlk:%s\n", flockFree ? "free" : "held",
                TypeName(classic.l_type), TypeName(ofd.l_type), taken ? "taken" : "EAGAIN");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    const bool hold = op == "hold" && argc == 4;
    if (!hold && !(op == "probe" && argc == 3)) {
        std::fprintf(stderr, "usage: file_lock hold KIND FILE | file_lock probe FILE\n");
        return 2;
    }
    const char* name = argv[argc - 1];
    const int fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail(std::string("open ") + name);
    if (hold) {
        Hold(argv[2], fd);
    } else {
        Probe(fd);
    }
    return 0;
}

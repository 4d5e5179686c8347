// Test helper: makes the file and folder changes named on its command line, one argument
// each, in order, in its working folder, so that the tests can watch the power-cut shim
// (tests/fault/power_loss_shim.cpp) take back what no flush made durable:
//   create:NAME      a new empty file (O_CREAT | O_EXCL)
//   write:NAME:TEXT  TEXT written at the start of the existing file NAME
//   datasync:NAME    fdatasync of NAME
//   fsync:NAME       fsync of NAME
//   rename:OLD:NEW   rename, replacing NEW
//   link:OLD:NEW     a hard link NEW to OLD
//   unlink:NAME      unlink
//   syncdir          fsync of the working folder
// Ends with status 0, or 2 and a line on standard error at the first step that fails.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& step) {
    std::fprintf(stderr, "power_cut_probe: %s: %s\n", step.c_str(), std::strerror(errno));
    std::exit(2);
}

// The part of `step` after its `n`-th colon, up to the next one.
std::string Field(const std::string& step, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = step.find(':', at) + 1;
    return step.substr(at, step.find(':', at) - at);
}

bool Run(const std::string& step) {
    const std::string op = Field(step, 0);
    const std::string a = op == "syncdir" ? "." : Field(step, 1);
    if (op == "create") {
        const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }
    if (op == "rename") return ::rename(a.c_str(), Field(step, 2).c_str()) == 0;
    if (op == "link") return ::link(a.c_str(), Field(step, 2).c_str()) == 0;
    if (op == "unlink") return ::unlink(a.c_str()) == 0;
    const int fd = ::open(a.c_str(), (op == "write" ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = false;
    if (op == "write") {
        const std::string text = Field(step, 2);
        done = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    } else if (op == "datasync") {
        done = ::fdatasync(fd) == 0;
    } else if (op == "fsync" || op == "syncdir") {
        done = ::fsync(fd) == 0;
    } else {
        errno = EINVAL;
    }
    ::close(fd);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!Run(argv[i])) Fail(argv[i]);
    return 0;
}

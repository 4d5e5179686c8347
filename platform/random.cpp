/*
 * Fills memory from the kernel's generator and picks name characters with such bytes.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

bool FillRandom(void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        // A signal may interrupt the call, and it may return fewer bytes than asked, so the loop
        // continues behind those already filled.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RandomName(const std::string& prefix, std::size_t length, const std::string& alphabet,
                std::string& name) {
    std::string raw(length, '\0');
    if (!FillRandom(raw.data(), raw.size())) return false;
    name = prefix;
    for (const char c : raw) name += alphabet[static_cast<unsigned char>(c) % alphabet.size()];
    return true;
}

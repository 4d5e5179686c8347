#include "platform/secrets.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/place_codes.h"
#include "platform/run_end.h"

namespace {

struct Secret {
    void* data;
    std::size_t size;
};

Secret g_secrets[kSecretCapacity];
std::size_t g_secretCount = 0;

}  // namespace

void WipeMemory(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    // Kept however the compiler sees the buffer's later use, at memset's speed (a byte loop
    // through a volatile pointer showed in profiles of runs over many small files).
    explicit_bzero(data, size);
}

void ReleasePages(void* data, std::size_t size) {
    // Wiped first: the pages given back keep their bytes until the system reuses them.
    WipeMemory(data, size);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t skip = (page - start % page) % page;  // to the first whole page
    if (skip >= size) return;
    const std::size_t whole = (size - skip) / page * page;
    // Private anonymous memory given back reads as zeros, as it was left. A failure only
    // keeps the (wiped) pages counted.
    if (whole > 0) (void)madvise(static_cast<char*>(data) + skip, whole, MADV_DONTNEED);
}

void RegisterSecret(void* data, std::size_t size) {
    if (g_secretCount == kSecretCapacity) {
        // The buffer is wiped at once, since nothing will wipe it later.
        WipeMemory(data, size);
        ReportRunError(162, place::kSecretRegistryFull, "too many buffers of key material to wipe");
    }
    g_secrets[g_secretCount++] = {data, size};
}

void WipeSecrets() {
    for (std::size_t i = 0; i < g_secretCount; ++i) WipeMemory(g_secrets[i].data, g_secrets[i].size);
}

#include "platform/secrets.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

struct Secret {
    void* data;
    std::size_t size;
    bool released;  // wiped and given back (ReleaseSecret): nothing to wipe
};

Secret g_secrets[kSecretCapacity];
std::size_t g_secretCount = 0;

Secret* Find(void* data) {
    for (std::size_t i = 0; i < g_secretCount; ++i)
        if (g_secrets[i].data == data) return &g_secrets[i];
    return nullptr;
}

}  // namespace

void WipeMemory(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    // Kept however the compiler sees the buffer's later use, at memset's speed (a byte loop
    // through a volatile pointer showed in profiles of runs over many small files).
    explicit_bzero(data, size);
}

void ReleaseSecret(void* data) {
    Secret* secret = Find(data);
    if (secret == nullptr || secret->released) return;
    // Wiped first: the pages given back keep their bytes until the system reuses them.
    WipeMemory(data, secret->size);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t skip = (page - start % page) % page;  // to the first whole page
    if (skip < secret->size) {
        const std::size_t whole = (secret->size - skip) / page * page;
        // Private anonymous memory given back reads as zeros, as it was left. A failure
        // only keeps the (wiped) pages counted.
        if (whole > 0) (void)madvise(static_cast<char*>(data) + skip, whole, MADV_DONTNEED);
    }
    secret->released = true;
}

void TakeSecretBack(void* data) {
    if (Secret* secret = Find(data)) secret->released = false;
}

bool RegisterSecret(void* data, std::size_t size) {
    if (g_secretCount == kSecretCapacity) {
        // The buffer is wiped at once, since nothing will wipe it later.
        WipeMemory(data, size);
        return false;
    }
    g_secrets[g_secretCount++] = {data, size, false};
    return true;
}

void* AllocateSecret(std::size_t size, bool& full) {
    full = false;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t whole = (size + page - 1) / page * page;
    void* data = std::aligned_alloc(page, whole);
    if (data == nullptr) return nullptr;
    if (!RegisterSecret(data, size)) {
        full = true;
        std::free(data);
        return nullptr;
    }
    // Whole pages of its own, so the mark covers nothing else. A refusal (a kernel before
    // 3.4) leaves core dumps off for the whole process as the only guard.
    if (whole > 0) (void)madvise(data, whole, MADV_DONTDUMP);
    return data;
}

bool LockSecret(void* data) {
    const Secret* secret = Find(data);
    if (secret == nullptr || secret->size == 0) return false;
    return mlock(data, secret->size) == 0;
}

void WipeSecrets() {
    for (std::size_t i = 0; i < g_secretCount; ++i)
        if (!g_secrets[i].released) WipeMemory(g_secrets[i].data, g_secrets[i].size);
}

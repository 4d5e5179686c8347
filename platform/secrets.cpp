#include "platform/secrets.h"

#include <string.h>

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

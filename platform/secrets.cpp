#include "platform/secrets.h"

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
    // The volatile pointer keeps the stores: the compiler cannot prove nobody reads them.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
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

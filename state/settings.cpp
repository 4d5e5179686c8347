#include "state/settings.h"

#include <algorithm>
#include <new>

#include "console/run_end.h"
#include "platform/secrets.h"

RunSettings g_run;

// "TOLVANEX DEFAULT" read from byte 15 down to byte 0, the order in which vectors are given.
const unsigned char kDefaultInitVector[16] = {'T', 'L', 'U', 'A', 'F', 'E', 'D', ' ',
                                              'X', 'E', 'N', 'A', 'V', 'L', 'O', 'T'};

bool IsDefaultVector(const InitVector& vector) {
    return std::equal(vector.begin(), vector.end(), kDefaultInitVector);
}

const std::string& Argument(std::size_t i) {
    static const std::string empty;
    return i >= 1 && i <= g_run.arguments.size() ? g_run.arguments[i - 1] : empty;
}

void ProtectKeyFile(const OpenFile& file) { g_run.keyFilesInUse.push_back({file.device, file.inode}); }

void ProtectKeyFileByName(const std::string& name) {
    FileIdentity id{};
    if (IdentifyFile(name, id.device, id.inode)) g_run.keyFilesInUse.push_back(id);
}

namespace {

// A secret buffer of `size` bytes, locked where the limit allows. A refused lock costs the
// run nothing but the guard against swap, so it goes on without a word (README, "Safety").
void* LockedSecret(std::size_t size, std::uint32_t where) {
    void* data = AllocateSecretOrFail(size);
    if (data == nullptr) ReportRunError(203, where);
    (void)LockSecret(data);
    return data;
}

}  // namespace

InternalKeys& ObtainTables(std::uint32_t where) {
    if (g_run.tables == nullptr) g_run.tables = new (LockedSecret(sizeof(InternalKeys), where)) InternalKeys;
    return *g_run.tables;
}

void PrepareRunTables(std::uint32_t where) {
    if (g_run.tables == nullptr || g_run.cipherPath != CipherPath::Fast) return;
    if (g_run.preparedTables == nullptr)
        g_run.preparedTables = new (LockedSecret(sizeof(PreparedTables), where)) PreparedTables;
    PrepareTables(*g_run.tables, *g_run.preparedTables);
    UsePreparedTables(g_run.tables, g_run.preparedTables);
}

#include "state/settings.h"

#include <new>

#include "platform/run_end.h"
#include "platform/secrets.h"

RunSettings g_run;

const std::string& Argument(std::size_t i) {
    static const std::string empty;
    return i >= 1 && i <= g_run.arguments.size() ? g_run.arguments[i - 1] : empty;
}

void ProtectKeyFile(const OpenFile& file) { g_run.keyFilesInUse.push_back({file.device, file.inode}); }

void ProtectKeyFileByName(const std::string& name) {
    FileIdentity id{};
    if (IdentifyFile(name, id.device, id.inode)) g_run.keyFilesInUse.push_back(id);
}

InternalKeys& ObtainTables(std::uint32_t where) {
    if (g_run.tables == nullptr) {
        g_run.tables = new (std::nothrow) InternalKeys;
        if (g_run.tables == nullptr) ReportRunError(203, where);
        RegisterSecret(g_run.tables, sizeof(InternalKeys));
    }
    return *g_run.tables;
}

#include "state_home.h"

#include <cstdlib>

#include "process_run.h"

namespace {

std::string g_fixed;
std::string g_parent;
unsigned g_children = 0;

void RemoveParent() {
    if (!g_parent.empty()) RemoveTree(g_parent);
}

}  // namespace

std::string ChildStateHome() {
    if (!g_fixed.empty()) return g_fixed;
    if (g_parent.empty()) {
        g_parent = MakeTempDir();
        std::atexit(RemoveParent);
    }
    // Not created here: the program makes what is missing, as it does in a real home.
    return g_parent + "/state-" + std::to_string(++g_children);
}

void SetTestStateHome(const std::string& path) { g_fixed = path; }

bool IsLedgerFile(const std::string& name) { return name == "ledger" || name == "ledger.secret"; }

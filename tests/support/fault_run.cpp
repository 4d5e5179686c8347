#include "fault_run.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// Sets variables for the children started while it lives and then puts back what was
// there. The test process loaded its libraries long before, so LD_PRELOAD reaches only
// the program.
struct ScopedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
};

void ArmShim(ScopedEnvironment& env, const std::string& fault, const std::string& pathPattern,
             const std::string& descriptors) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    env.Set("LD_PRELOAD", TOLVANEX_FAULT_SHIM);
    env.Set("TOLVANEX_FAULT", fault);
    env.Set("TOLVANEX_FAULT_PATH", pathPattern);
    if (!descriptors.empty()) env.Set("TOLVANEX_FAULT_FD", descriptors);
    // The ledger reads the ends of a data file before its pass: orders that count a data
    // file's reads count those of the pass, with the ledger off (unless the test sets it).
    if ((fault.find("read") != std::string::npos) && std::getenv("TOLVANEX_LEDGER") == nullptr)
        env.Set("TOLVANEX_LEDGER", "off");
    // A sanitized program wants its runtime first in the load order; the shim comes first.
    env.Set("ASAN_OPTIONS", asanOptions + "verify_asan_link_order=0");
}

}  // namespace

ProcessResult RunTolvanexWithFault(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& fault, const std::string& pathPattern,
                                   const std::string& descriptors, const ChildSetup& setup) {
    ScopedEnvironment env;
    ArmShim(env, fault, pathPattern, descriptors);
    return RunTolvanex(args, cwd, nullptr, setup);
}

RunningProcess StartTolvanexWithFault(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& fault, const std::string& pathPattern,
                                      const ChildSetup& setup) {
    ScopedEnvironment env;
    ArmShim(env, fault, pathPattern, "");
    return StartTolvanex(args, cwd, false, setup);
}

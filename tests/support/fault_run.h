// Running the program with the fault-injection shim preloaded (tests/fault/fault_shim.cpp).
#pragma once

#include <string>
#include <vector>

#include "process_run.h"

// RunTolvanex with the shim armed: `fault` as TOLVANEX_FAULT ("pwrite:2:EIO", ...),
// `pathPattern` as TOLVANEX_FAULT_PATH (the files whose descriptors are watched), and
// `descriptors` as TOLVANEX_FAULT_FD (inherited descriptors watched too, such as "1"), and
// the child set up as `setup` says. An order on reads ("read", "pread") counts the data
// pass's own: the ledger, which reads the ends of each file first, is off for it then
// unless TOLVANEX_LEDGER is set.
ProcessResult RunTolvanexWithFault(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& fault, const std::string& pathPattern,
                                   const std::string& descriptors = "", const ChildSetup& setup = {});

// StartTolvanex with the shim armed as RunTolvanexWithFault arms it, and the child set up
// as `setup` says.
RunningProcess StartTolvanexWithFault(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& fault, const std::string& pathPattern,
                                      const ChildSetup& setup = {});

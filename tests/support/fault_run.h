// Running the program with the fault-injection shim preloaded (tests/fault/fault_shim.cpp).
#pragma once

#include <string>
#include <vector>

#include "process_run.h"

// RunTolvanex with the shim armed: `fault` as TOLVANEX_FAULT ("pwrite:2:EIO", ...), and
// `pathPattern` as TOLVANEX_FAULT_PATH (the files whose descriptors are watched).
ProcessResult RunTolvanexWithFault(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& fault, const std::string& pathPattern);

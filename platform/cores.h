// How many processors this process may really use: the affinity mask it runs under and
// the CPU quota of its control group, not the machine's count (which taskset and container
// limits leave unchanged).
#pragma once

#include <string_view>

// The usable core count, at least 1: the processors in the affinity mask, lowered to the
// control group's quota rounded up (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) where one is set. Asked once; later calls return the first answer.
unsigned UsableCores();

// The whole cores that a quota of `quota` microseconds per `period` allows, rounded up and
// at least 1; 0 when there is no limit (quota or period not above 0).
unsigned CoresFromQuota(long long quota, long long period);

// The cores that a cgroup v2 cpu.max text allows ("max 100000" means no limit: 0; "150000
// 100000" gives 2). 0 for a text that cannot be read as such.
unsigned CoresFromCpuMax(std::string_view text);

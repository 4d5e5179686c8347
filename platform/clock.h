// A monotonic clock for pacing screen updates.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary fixed point; never goes backwards.
std::int64_t MonotonicMilliseconds();

/*
 * Converts CLOCK_MONOTONIC to milliseconds, dropping the fraction: 2 s and 345,999,999 ns give
 * 2345.
 */
#include "platform/clock.h"

#include <ctime>

std::int64_t MonotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

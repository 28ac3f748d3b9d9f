/*
 * Measures elapsed time since start_clock on the monotonic clock, the process CPU time, and the
 * local calendar time as text.
 */
#include "common/clock.h"

#include <cstring>

namespace mtd {

void start_clock(run_clock& c)
{
    clock_gettime(CLOCK_MONOTONIC, &c.start);
}

int64_t elapsed_ms(const run_clock& c)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The signed nanosecond difference handles a borrow. From 1.9 s to 2.1 s it gives
    // 1,000,000,000 - 800,000,000 ns, which is 200 ms.
    const int64_t ns = static_cast<int64_t>(now.tv_sec - c.start.tv_sec) * 1000000000 +
                       (static_cast<int64_t>(now.tv_nsec) - c.start.tv_nsec);
    return ns / 1000000;
}

int32_t elapsed_s(const run_clock& c)
{
    return static_cast<int32_t>(elapsed_ms(c) / 1000);
}

int64_t cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void clock_text(char out[20])
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[32];
    asctime_r(&local, buf);   // "Www Mmm dd hh:mm:ss yyyy\n"
    // Keeps the first 19 characters, which drops the year and the newline.
    std::memcpy(out, buf, 19);
    out[19] = '\0';
}

} // namespace mtd

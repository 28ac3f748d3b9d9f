// Time stamps: elapsed time since program start from a monotonic clock, the
// process CPU time, and the calendar time as text.
#pragma once

#include <cstdint>
#include <ctime>

namespace mtd {

struct run_clock {
    timespec start{};   // monotonic time at program start
};

// Records the start of the program.
void start_clock(run_clock& c);

// Milliseconds since start_clock.
int64_t elapsed_ms(const run_clock& c);

// Whole seconds since start_clock, truncated toward zero.
int32_t elapsed_s(const run_clock& c);

// Process CPU time in milliseconds.
int64_t cpu_ms();

// The first 19 characters of the standard 24-character calendar text of the
// local time now ("Sat Dec 12 09:19:27"), NUL-terminated.
void clock_text(char out[20]);

} // namespace mtd

// Sizes and limits of the kernel's fixed tables, the one home of these
// numbers: the parameter reader refuses what the kernel cannot hold with
// the same limits.
#pragma once

#include <cstdint>

namespace tilmar {

constexpr int window_rows = 238102;    // rows of the symbol window
constexpr int window_slots = 42;       // slots (branches) per row
constexpr int max_branches = 40;       // information or check branches of the code
constexpr int max_taps = 16;           // taps of one pair of branches
constexpr int max_iterations = 100;    // decoder iterations the run plan holds
constexpr int max_itert = 97;          // iterations a parameter file may ask for
constexpr int32_t max_alphabet = 65536; // largest NQ (a power of two, 2 and up)
constexpr int trace_rows = 51;         // the register trace shows rows t..t+51
constexpr int counter_size = 126;      // entries of every counter array
constexpr int ring_size = 2008;        // error-place ring, distances, histogram
constexpr int max_votes = 42 * 16 + 1; // register + at most 16 taps of 42 check branches
constexpr int32_t unsent_row = -111;   // md2_pos of a row no step of the run has written
constexpr int plan_pool_size = 1 << 16; // tap places of the fast decision plan

// A tap count outside 0..16 uses none or all 16 of the pair's delays.
constexpr int32_t usable_taps(int32_t n)
{
    return n < 0 ? 0 : n > max_taps ? max_taps : n;
}

} // namespace tilmar

// The layout of the parameter vector kdp (and of its marks nzp): the one
// place that knows which entry holds what.  Iterations k count from 0.
#pragma once

#include <cstdint>

namespace tilmar::kdp_layout {

constexpr int size = 8001;                // entries 0..8000

// kdp[k]: register weight of iteration k, less one (w(k) = kdp[k] + 1).
constexpr int weight_at(int k) { return k; }
// kdp[200 + k]: margin nprg(k) of iteration k (negative counts as 0).
constexpr int margin_at(int k) { return 200 + k; }
// kdp[100 b + 5 ndlt + k]: check branches j >= nr - x do not vote for the
// information branches of class b (0 or 1) at iteration k.
constexpr int64_t excluded_at(int b, int64_t ndlt, int k) { return 100LL * b + 5LL * ndlt + k; }
// Entries 0..199 (weights and exclusions of both classes) are cleared at
// every pass start when wvar2 = 0.
constexpr int iteration_block_end = 200;
// The first entry of class 1's block (shown at every run start).
constexpr int class_one_at = 100;
// kdp[98]: ndkdd / 5, set when the optimiser file is read.
constexpr int stat_gap_at = 98;
// kdp[3000 + 40 j + i]: tap count of the pair (information branch i, check
// branch j) when jcheck > 0; the tap entries run from 3000 to 3995.
constexpr int tap_first = 3000;
constexpr int tap_last = 3995;
constexpr int tap_row = 40;               // entries per check branch
constexpr int tap_rows_set_up = 20;       // check branches whose counts the set-up writes
constexpr int tap_count_at(int i, int j) { return tap_first + tap_row * j + i; }
// The listing of variable entries breaks the line before these tap entries.
constexpr bool tap_row_break(int n) { return n >= tap_first && n <= tap_first + 10 * tap_row && n % tap_row == 0; }

// The final report marks a start index inm in tap_first..3989 as a change
// of the tap counts ("CHANGES REZ").
constexpr int tap_change_end = 3990;

// The set-up moves the start index inmst forward at most to this entry.
constexpr int start_search_end = 7899;

// Entries below tap_first hold per-iteration values in blocks of 100:
// entry n belongs to iteration (n mod 100) + 1 (counted from 1), except the
// last entry of each block, which belongs to none (its value n + 1 lies
// beyond every iteration window).
constexpr int iteration_entries = 8000;   // entries of the iteration table kdpit
constexpr int iteration_of(int n) { return n % 100 == 99 ? n + 1 : n % 100 + 1; }

// Marks the set-up clears when bnd1 > nk: the class-1 blocks of ten pairs of
// hundreds, and of four pairs from 2300.
constexpr int class_one_mark_at(int r, int c) { return 100 + 200 * r + c; }
constexpr int late_class_one_mark_at(int r, int c) { return 2300 + 200 * r + c; }

// Reading accessors over a whole vector (size entries).
inline int64_t register_weight(const int32_t* kdp, int k)
{
    return static_cast<int64_t>(kdp[weight_at(k)]) + 1;
}
inline int32_t margin(const int32_t* kdp, int k)
{
    const int32_t m = kdp[margin_at(k)];
    return m < 0 ? 0 : m;
}
// The number of check branches excluded; an index outside the vector
// excludes none.
inline int64_t excluded_branches(const int32_t* kdp, int b, int64_t ndlt, int k)
{
    const int64_t at = excluded_at(b, ndlt, k);
    return (at >= 0 && at < size) ? kdp[at] : 0;
}

} // namespace tilmar::kdp_layout

// The symbol window: five tables of window_rows rows, row t the current
// step and row t + d the step made d steps earlier, the row layout and the
// slide that keeps the latest steps.
#pragma once

#include "tilmar/kernel/limits.h"

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tilmar {

// One table of the symbol window: rows of `stride` slots (at least the
// branches in use and at least 2), kept in the window block, row r at
// place pos[r] (the row order of the block, see window_layout).
// table[r][i] is slot i of row r.
struct window_table {
    int32_t* cell = nullptr;
    int32_t stride = 0;
    const int32_t* pos = nullptr;
    int32_t* operator[](int64_t r) const { return cell + static_cast<int64_t>(pos[r]) * stride; }
};

// Frees the window block: `bytes` bytes mapped at `base` (Linux), else
// allocated with aligned_alloc.
struct block_free {
    void* base = nullptr;
    size_t bytes = 0;
    void operator()(int32_t* p) const
    {
        if (p == nullptr)
            return;
#if defined(__linux__)
        munmap(base, bytes);
#else
        std::free(base);
#endif
    }
};

// The window block holds window_rows rows of each table, each row as wide
// as the branches in use (2 to 42 slots): about 1.9 MB per table and slot
// pair.
struct window_state {
    window_table info_sym;  // transmitted information symbols
    window_table recv_sym;  // received symbols, then the decisions
    window_table diff_reg;  // decision minus received symbol
    window_table par_sum;   // encoder parity sums
    window_table synd;      // check symbols, then syndrome components
    std::unique_ptr<int32_t[], block_free> window_block; // the five tables, one after another
    size_t window_cells = 0;                 // cells of the block
    bool block_zero = false;                 // every cell 0 (a block fresh from the system)
    bool huge_pages = false;                 // whole huge pages asked for (window_many_rows)
    // Row order of the tables: row r lies at place (r mod period) * height
    // + r div period, so rows period apart are neighbours (period 1: row r
    // at place r), with height = window_rows / period rounded up places a
    // column.
    int32_t row_pos[window_rows] = {};
    int32_t row_period = 0;                  // 0 before the first layout
    int32_t md2_pos[window_rows] = {};       // block position of the row's step
    int32_t t = 0;                           // current row
};

// Lays the five window tables out with rows of `stride` slots (2..42) in
// the row order of `period` (1 or more) and clears rows first_cleared and
// up (all by default, and all when the stride or the period changes); the
// block is allocated again only when it has to grow.  A run start clears
// only the rows beyond its first row t = slide: a step at row t reads rows
// t..t + deepest delay and writes the slots in use of row t, so the run
// writes every row up to the slide before it reads it, and the slide moves
// only such rows; the slots not in use are never written, so they stay 0
// from the last layout of the same shape.
void window_layout(window_state& win, int32_t stride, int32_t period = 1, int32_t first_cleared = 0);

// Allocates the window's tables for that layout ahead of the run (the run
// start then finds them allocated); throws std::bad_alloc.
void window_reserve(window_state& win, int32_t stride, int32_t period = 1, int32_t other_period = 1);

// A run that writes every row of the window (every form but the byte-row
// block form): the block in whole huge pages from now on, where the system
// gives them (a run of the block form touches a few small pages only).
void window_many_rows(window_state& win);

// Run start: every row unsent, t = slide.
void window_start(window_state& win, int32_t slide);

// After a step's t -= 1 made t negative: rows 0..238099 - slide move down by
// slide + 1, then t = slide.
void slide_window(window_state& win, int32_t slide);

} // namespace tilmar

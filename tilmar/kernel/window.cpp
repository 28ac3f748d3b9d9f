// The symbol window: the row layout, the run-start resets and the slide
// that keeps the latest steps.
#include "tilmar/kernel/window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tilmar {

namespace {

// The shape window_layout gives the tables: stride and period clamped, and
// the cells of one table.
struct window_shape {
    int32_t stride;
    int32_t period;
    int32_t height;
    size_t table;
};

window_shape shape_of(int32_t stride, int32_t period)
{
    window_shape w;
    w.stride = stride < 2 ? 2 : (stride > window_slots ? window_slots : stride);
    w.period = (period < 1 || period > window_rows) ? 1 : period;
    w.height = (window_rows + w.period - 1) / w.period;
    w.table = static_cast<size_t>(w.period) * static_cast<size_t>(w.height) *
              static_cast<size_t>(w.stride);
    return w;
}

} // namespace

void window_reserve(window_state& win, int32_t stride, int32_t period, int32_t other_period)
{
    const size_t cells = 5 * std::max(shape_of(stride, period).table, shape_of(stride, other_period).table);
    if (cells > win.window_cells) {
        // Not cleared here: window_layout clears the cells at every run start
        // (the pages are first touched there, once).
        win.window_block.reset(new int32_t[cells]);
        win.window_cells = cells;
    }
}

void window_layout(window_state& win, int32_t stride, int32_t period)
{
    const window_shape w = shape_of(stride, period);
    stride = w.stride;
    period = w.period;
    const int32_t height = w.height;
    for (int32_t r = 0; r < window_rows; ++r)
        win.row_pos[r] = (r % period) * height + r / period;
    win.row_period = period;
    const size_t table = w.table;
    const size_t cells = 5 * table;
    if (cells > win.window_cells) {
        win.window_block.reset(new int32_t[cells]());
        win.window_cells = cells;
    } else {
        std::memset(win.window_block.get(), 0, cells * sizeof(int32_t));
    }
    window_table* tables[5] = {&win.info_sym, &win.recv_sym, &win.diff_reg, &win.par_sum, &win.synd};
    for (int x = 0; x < 5; ++x) {
        tables[x]->cell = win.window_block.get() + x * table;
        tables[x]->stride = stride;
        tables[x]->pos = win.row_pos;
    }
}

void window_start(window_state& win, int32_t slide)
{
    for (int r = 0; r < window_rows; ++r)
        win.md2_pos[r] = unsent_row;
    win.t = slide;
}

void slide_window(window_state& win, int32_t slide)
{
    // rows 0..238099-slide move down by slide + 1 (overlapping move)
    const int32_t s = slide;
    const size_t rows = static_cast<size_t>(238100 - s);
    for (const window_table* w : {&win.info_sym, &win.recv_sym, &win.diff_reg, &win.par_sum, &win.synd}) {
        const size_t row_bytes = static_cast<size_t>(w->stride) * sizeof(int32_t);
        if (win.row_period == 1) {
            std::memmove((*w)[s + 1], (*w)[0], rows * row_bytes);
        } else {
            // rows are apart in the block: one at a time, highest first, so
            // no row is overwritten before it has moved
            for (int32_t r = 238099 - s; r >= 0; --r)
                std::memcpy((*w)[r + s + 1], (*w)[r], row_bytes);
        }
    }
    std::memmove(&win.md2_pos[s + 1], &win.md2_pos[0], rows * sizeof win.md2_pos[0]);
    win.t = s;
}

} // namespace tilmar

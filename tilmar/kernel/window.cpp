// The symbol window: the check that a run fits it, the row layout, the
// run-start resets and the slide that keeps the latest steps.
#include "tilmar/kernel/window.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/state.h"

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

const char* window_fit_problem(const tilmar_params& p, const code_desc& c, char* msg, int msg_size)
{
    msg[0] = '\0';
    if (p.nk < 1 || p.nk > max_branches || p.nr < 1 || p.nr > max_branches) {
        std::snprintf(msg, msg_size, "nk=%d, nr=%d: each must lie in 1..%d", static_cast<int>(p.nk),
                      static_cast<int>(p.nr), max_branches);
        return msg;
    }
    if (p.NQ < 2 || p.NQ > max_alphabet || (p.NQ & (p.NQ - 1)) != 0) {
        std::snprintf(msg, msg_size, "NQ=%d: must be a power of two in 2..%d", static_cast<int>(p.NQ),
                      static_cast<int>(max_alphabet));
        return msg;
    }
    if (p.itert < 1 || p.itert > max_itert) {
        std::snprintf(msg, msg_size, "itert=%d: must lie in 1..%d", static_cast<int>(p.itert), max_itert);
        return msg;
    }
    // the counters grow by at most nk + nr a step
    const int64_t max_steps = 2147483647LL / (p.nk + p.nr);
    if (p.ndkdd > max_steps) {
        std::snprintf(msg, msg_size,
                      "ndkdd=%ld: with nk + nr = %d the run counters would pass 2147483647 "
                      "(at most %ld steps)",
                      static_cast<long>(p.ndkdd), static_cast<int>(p.nk + p.nr),
                      static_cast<long>(max_steps));
        return msg;
    }
    int64_t deepest = trace_rows;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            const int32_t n = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < n; ++q) {
                const int32_t d = c.kpr[2 + q][i][j];
                if (d < 0) {
                    std::snprintf(msg, msg_size, "kpr: negative tap delay %d of pair (%d, %d)",
                                  static_cast<int>(d), i, j);
                    return msg;
                }
                if (d > deepest)
                    deepest = d;
            }
        }
    for (int k = 0; k < p.itert; ++k) {
        const int32_t d = c.npdcr[k + 1];
        if (d < 0) {
            std::snprintf(msg, msg_size, "decp: negative decision delay %d of iteration %d",
                          static_cast<int>(d), k + 1);
            return msg;
        }
        if (d > deepest)
            deepest = d;
    }
    if (c.slide_len < 0 || c.slide_len + deepest >= window_rows) {
        std::snprintf(msg, msg_size,
                      "slide length %d with delays up to %ld does not fit the window of %d rows",
                      static_cast<int>(c.slide_len), static_cast<long>(deepest), window_rows);
        return msg;
    }
    return nullptr;
}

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

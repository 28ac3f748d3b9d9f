// The symbol window: the row layout, the run-start resets and the slide
// that keeps the latest steps.
#include "tilmar/kernel/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

constexpr size_t huge_page = size_t{2} << 20;

// The bytes of `cells` cells in whole huge pages.
size_t block_bytes(size_t cells)
{
    return (cells * sizeof(int32_t) + huge_page - 1) / huge_page * huge_page;
}

// The window block: `cells` cells, starting on a huge page.  On Linux the
// block is mapped afresh, so every cell is 0 and no page is touched before
// a row is written (a run of the block form writes only the rows it may
// read again); whole huge pages are asked for by the first run that writes
// every row (window_many_rows).  Elsewhere it is not cleared.  Throws
// std::bad_alloc.
void allocate_block(window_state& win, size_t cells)
{
    const size_t bytes = block_bytes(cells);
    win.window_block.reset(); // the old block first: the new one may take its place
    win.window_cells = 0;
#if defined(__linux__)
    // a huge page's worth more, so that the block can start on a huge page
    const size_t mapped = bytes + huge_page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + huge_page - 1) / huge_page * huge_page;
    void* p = reinterpret_cast<void*>(at);
    win.window_block = std::unique_ptr<int32_t[], block_free>(static_cast<int32_t*>(p), block_free{base, mapped});
    win.block_zero = true;
#else
    void* p = std::aligned_alloc(huge_page, bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    win.window_block = std::unique_ptr<int32_t[], block_free>(static_cast<int32_t*>(p), block_free{p, bytes});
    win.block_zero = false;
#endif
    win.window_cells = cells;
    win.huge_pages = false;
    win.row_period = 0; // no layout holds: the next one clears every row
}

// Rows first.. of every table set to 0.
void clear_rows(window_state& win, const window_shape& w, size_t table, int32_t first)
{
    if (first < 0)
        first = 0;
    if (first >= window_rows)
        return;
    int32_t* block = win.window_block.get();
    if (first == 0) {
        if (!win.block_zero) // (a fresh block is 0 already: its pages stay untouched)
            std::memset(block, 0, 5 * table * sizeof(int32_t));
        return;
    }
    // column c holds the rows r = c mod period at places c * height + r div
    // period: rows first.. of a column are the places from its first such
    // row to the column's end
    for (int32_t c = 0; c < w.period; ++c) {
        const int32_t r = first + ((c - first) % w.period + w.period) % w.period;
        const size_t from = (static_cast<size_t>(c) * w.height + r / w.period) * w.stride;
        const size_t to = static_cast<size_t>(c + 1) * w.height * w.stride;
        if (from < to)
            for (int x = 0; x < 5; ++x)
                std::memset(block + x * table + from, 0, (to - from) * sizeof(int32_t));
    }
}

} // namespace

void window_reserve(window_state& win, int32_t stride, int32_t period, int32_t other_period)
{
    const size_t cells = 5 * std::max(shape_of(stride, period).table, shape_of(stride, other_period).table);
    if (cells > win.window_cells) {
        // Not cleared here: the first layout clears every row.
        allocate_block(win, cells);
    }
}

void window_layout(window_state& win, int32_t stride, int32_t period, int32_t first_cleared)
{
    const window_shape w = shape_of(stride, period);
    stride = w.stride;
    period = w.period;
    const int32_t height = w.height;
    const size_t table = w.table;
    const size_t cells = 5 * table;
    if (cells > win.window_cells)
        allocate_block(win, cells);
    // Slots beyond the branches in use are never written and must read 0:
    // they are 0 still where the last layout was this one and cleared them.
    if (win.row_period != period || win.synd.stride != stride) {
        first_cleared = 0;
        // row r at place (r mod period) * height + r div period
        for (int32_t column = 0; column < period; ++column)
            for (int32_t r = column, place = column * height; r < window_rows; r += period, ++place)
                win.row_pos[r] = place;
    }
    win.row_period = period;
    clear_rows(win, w, table, first_cleared);
    win.block_zero = false; // the run writes it
    window_table* tables[5] = {&win.info_sym, &win.recv_sym, &win.diff_reg, &win.par_sum, &win.synd};
    for (int x = 0; x < 5; ++x) {
        tables[x]->cell = win.window_block.get() + x * table;
        tables[x]->stride = stride;
        tables[x]->pos = win.row_pos;
    }
}

void window_many_rows(window_state& win)
{
    if (win.huge_pages || win.window_cells == 0)
        return;
    win.huge_pages = true;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // a hint (without it the pages are small): ten megabytes of 4 KB pages
    // cost a few thousand page faults, the first time a run writes them
    madvise(win.window_block.get(), block_bytes(win.window_cells), MADV_HUGEPAGE);
#endif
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

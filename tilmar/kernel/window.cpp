// The symbol window: the run-start resets, the run plan formed from the
// code and the parameters, and the slide that keeps the latest steps.
#include "tilmar/kernel/kernel.h"
#include "tilmar/program.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tilmar {

namespace {

int32_t delay_of(const code_desc& c, int i, int j, int q)
{
    return c.kpr[2 + q][i][j];
}

// A tap count outside 0..16 uses none or all 16 of the pair's delays.
int32_t usable_taps(int32_t n)
{
    return n < 0 ? 0 : n > 16 ? 16 : n;
}

} // namespace

const char* window_fit_problem(const program& g, char* msg, int msg_size)
{
    const tilmar_params& p = g.p;
    const code_desc& c = g.c;
    msg[0] = '\0';
    if (p.nk < 1 || p.nk > 40 || p.nr < 1 || p.nr > 40) {
        std::snprintf(msg, msg_size, "nk=%d, nr=%d: each must lie in 1..40",
                      static_cast<int>(p.nk), static_cast<int>(p.nr));
        return msg;
    }
    if (p.NQ < 2 || p.NQ > (1 << 30) || (p.NQ & (p.NQ - 1)) != 0) {
        std::snprintf(msg, msg_size, "NQ=%d: must be a power of two in 2..1073741824",
                      static_cast<int>(p.NQ));
        return msg;
    }
    if (p.itert < 0 || p.itert > 100) {
        std::snprintf(msg, msg_size, "itert=%d: must lie in 0..100", static_cast<int>(p.itert));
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
    int64_t deepest = 51; // the register trace shows rows t..t+51
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            const int32_t n = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < n; ++q) {
                const int32_t d = delay_of(c, i, j, q);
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

void form_run_plan(program& g)
{
    kernel_state& k = g.k;
    const tilmar_params& p = g.p;
    const code_desc& c = g.c;
    k.nk = p.nk;
    k.nr = p.nr;
    k.nq = p.NQ;
    k.qmask = p.NQ - 1;
    k.itert = p.itert;
    std::memset(k.tap_n, 0, sizeof k.tap_n);
    std::memset(k.tap_d, 0, sizeof k.tap_d);
    for (int i = 0; i < p.nk; ++i)
        k.branch_class[i] = p.branches[i] > 0 ? 1 : 0;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            k.tap_n[i][j] = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < k.tap_n[i][j]; ++q)
                k.tap_d[i][j][q] = delay_of(c, i, j, q);
        }
    for (int it = 0; it < p.itert; ++it) {
        k.it_delay[it] = c.npdcr[it + 1];
        k.it_weight[it] = static_cast<int64_t>(g.dp.kdp[it]) + 1;
        const int32_t m = g.dp.kdp[200 + it];
        k.it_margin[it] = m < 0 ? 0 : m;
        for (int b = 0; b < 2; ++b) {
            // check branches j >= nr - x do not vote; an index outside the
            // parameter vector excludes none
            const int64_t at = 100LL * b + 5LL * p.ndlt + it;
            const int64_t x = (at >= 0 && at <= 8000) ? g.dp.kdp[at] : 0;
            int64_t voters = static_cast<int64_t>(p.nr) - x;
            if (voters > p.nr)
                voters = p.nr;
            if (voters < 0)
                voters = 0;
            k.it_voters[b][it] = static_cast<int32_t>(voters);
        }
    }
    k.parity_rows = p.md2l;
    k.slide = c.slide_len;
    form_decision_plan(k);
}

int32_t wanted_row_period(const kernel_state& k)
{
    return k.lanes_ok ? k.lane_gap : 1;
}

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

void window_reserve(kernel_state& k, int32_t stride, int32_t period)
{
    const size_t cells = 5 * shape_of(stride, period).table;
    if (cells > k.window_cells) {
        k.window_block.reset(new int32_t[cells]());
        k.window_cells = cells;
    }
}

void window_layout(kernel_state& k, int32_t stride, int32_t period)
{
    const window_shape w = shape_of(stride, period);
    stride = w.stride;
    period = w.period;
    const int32_t height = w.height;
    for (int32_t r = 0; r < window_rows; ++r)
        k.row_pos[r] = (r % period) * height + r / period;
    k.row_period = period;
    const size_t table = w.table;
    const size_t cells = 5 * table;
    if (cells > k.window_cells) {
        k.window_block.reset(new int32_t[cells]());
        k.window_cells = cells;
    } else {
        std::memset(k.window_block.get(), 0, cells * sizeof(int32_t));
    }
    window_table* tables[5] = {&k.info_sym, &k.recv_sym, &k.diff_reg, &k.par_sum, &k.synd};
    for (int x = 0; x < 5; ++x) {
        tables[x]->cell = k.window_block.get() + x * table;
        tables[x]->stride = stride;
        tables[x]->pos = k.row_pos;
    }
}

void run_start(program& g)
{
    kernel_state& k = g.k;
    // the plan first: it fixes the window's row order
    form_run_plan(g);
    // window: every slot of every row (slots beyond nk and nr stay 0)
    int32_t stride = g.p.nk > g.p.nr ? g.p.nk : g.p.nr;
    window_layout(k, stride, wanted_row_period(k));
    for (int r = 0; r < window_rows; ++r)
        k.md2_pos[r] = unsent_row;
    k.t = g.c.slide_len;
    k.md2_count = 0;
    k.pat_index = 0;
    k.run_value = 0;

    // run counters
    std::memset(k.mc4, 0, sizeof k.mc4);
    std::memset(k.mcis4, 0, sizeof k.mcis4);
    std::memset(k.mcpis4, 0, sizeof k.mcpis4);
    std::memset(k.ms4, 0, sizeof k.ms4);
    std::memset(k.rc_count, 0, sizeof k.rc_count);
    std::memset(k.errflow, 0, sizeof k.errflow);
    for (int r = 0; r < counter_size; ++r)
        for (int i = 0; i < 85; ++i)
            k.err_at[r][i] = 0;
    k.wdist = 0;
    k.err_slot = 1;
    k.last_final_place = 0;
    k.last_prelim_place = 0;
    k.poll_count = 0;
    k.end = run_end::complete;
    k.stop = false;
    k.draws_live = false; // both generators are seeded afresh below

    // generators: the noise sequence restarts; the information seed grows
    mtd::seed_gen(g.gens.noise_gen, g.p.kst, mtd::seed_b);
    g.gens.index_mask = mtd::tenbit_mask;
    g.p.kst1 += g.p.vartotssc;
    mtd::seed_gen(g.gens.info_gen, g.p.kst1, mtd::seed_b);
}

void slide_window(program& g)
{
    kernel_state& k = g.k;
    // rows 0..238099-slide_len move down by slide_len + 1 (overlapping move)
    const int32_t s = k.slide;
    const size_t rows = static_cast<size_t>(238100 - s);
    for (const window_table* w : {&k.info_sym, &k.recv_sym, &k.diff_reg, &k.par_sum, &k.synd}) {
        const size_t row_bytes = static_cast<size_t>(w->stride) * sizeof(int32_t);
        if (k.row_period == 1) {
            std::memmove((*w)[s + 1], (*w)[0], rows * row_bytes);
        } else {
            // rows are apart in the block: one at a time, highest first, so
            // no row is overwritten before it has moved
            for (int32_t r = 238099 - s; r >= 0; --r)
                std::memcpy((*w)[r + s + 1], (*w)[r], row_bytes);
        }
    }
    std::memmove(&k.md2_pos[s + 1], &k.md2_pos[0], rows * sizeof k.md2_pos[0]);
    k.t = s;
}

} // namespace tilmar

/*
 * Passes every row of the decoded span and its tail through the channel. For each symbol it draws
 * u from two generator values, flips the sent bit when u is at most MPCH, and stores the bit with
 * the soft metric of u's cell as a signed byte. Draw sources and cell searches are interchangeable
 * template arguments that yield the same values. The generator's end state is written back to
 * gens.noise_gen. noise_pass then prints the counters and the input dumps.
 */
#include "bexlo/noise.h"

#include "common/gen_fast.h"

namespace bexlo {

void make_cell_table(cell_table& tab, const int32_t bounds[17])
{
    // For bounds that do not decrease, the cell of 1000 * u1 + u2 is never below the cell of 1000
    // * u1, so first_cell[u1] is a valid place to start the search.
    for (int32_t u1 = 0; u1 < 1000; ++u1)
        tab.first_cell[u1] = channel_cell(1000 * u1, bounds);
}

namespace {

// Draw sources of the noise pass: the generator itself, stepped a call at a
// time, and the buffered source of common/gen_fast.h (the same values).
struct plain_source {
    mtd::shift_gen g;
    int32_t mask;
    int32_t milli() { return mtd::draw_milli(g, mask); }
    // Both sources step the generator once between the two values of a symbol, which keeps their
    // outputs equal.
    void skip() { mtd::gen_step(g); }
    mtd::shift_gen state() const { return g; }
};

struct buffered_source {
    mtd::gen_draws d;
    int32_t mask;
    int32_t milli() { return mtd::draws_milli(d, mask); }
    void skip() { mtd::draws_next(d); }
    mtd::shift_gen state() const { return mtd::draws_state(d); }
};

// The cell search: plain, or helped by the table.
struct plain_cells {
    const int32_t* bounds;
    int32_t cell(int32_t, int32_t u) const { return channel_cell(u, bounds); }
};

struct table_cells {
    const cell_table* tab;
    const int32_t* bounds;
    int32_t cell(int32_t u1, int32_t u) const { return table_cell(*tab, u1, u, bounds); }
};

// The channel draw of one symbol: u and its cell.
struct draw_result {
    int32_t u;
    int32_t cell;
};

template <typename Source, typename Cells>
inline draw_result draw_symbol(Source& src, const Cells& cells)
{
    const int32_t u1 = src.milli();
    src.skip();
    const int32_t u2 = src.milli();
    // For example, u1 = 123 and u2 = 456 give u = 123456.
    const int32_t u = 1000 * u1 + u2;
    return {u, cells.cell(u1, u)};
}

template <typename Source, typename Cells>
void noise_rows_with(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                     Source& src, const Cells& cells)
{
    const int32_t nk = p.nk;
    const int32_t nr = p.nr;
    const int32_t ndkdd = p.ndkdd;
    const int32_t MPCH = ch.MPCH;
    // Four pointers are enough: read_params keeps nk and nr within 1..4.
    const uint8_t* info[4] = {};
    int8_t* recv[4] = {};
    int8_t* check[4] = {};
    for (int32_t i = 0; i < nk && i < 4; ++i) {
        info[i] = column(s, s.info_sym, i);
        recv[i] = column(s, s.recv_info, i);
    }
    for (int32_t r = 0; r < nr && r < 4; ++r)
        check[r] = column(s, s.recv_check, r);
    // The tail rows pass the channel too, but only rows t < ndkdd add to the counters.
    for (int32_t t = 0; t < ndkdd + tail_rows; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "noise", t, ndkdd + tail_rows);
        const int32_t T = nbeg + t;
        const bool counted = t < ndkdd;
        if (counted)
            c.mc4[0] += nk;
        for (int32_t i = 0; i < nk; ++i) {
            int32_t v = info[i][T];
            draw_result x = draw_symbol(src, cells);
            if (t == 5)
                x = {9, channel_cell(9, ch.bounds)};
            if (x.u <= MPCH) {
                if (counted)
                    ++c.mc4[1];
                v = 1 - v;
            }
            // For example, v = 1 in cell 3 gives metric 11, stored as -11.
            recv[i][T] = received(v, cell_metric(x.cell));
        }
        for (int32_t r = 0; r < nr; ++r) {
            // par_sum is read here and overwritten in place by its received symbol.
            int32_t v = check[r][T];   // par_sum
            const draw_result x = draw_symbol(src, cells);
            if (x.u <= MPCH) {
                if (counted)
                    ++c.mc4[2];
                v = 1 - v;
            }
            check[r][T] = received(v, cell_metric(x.cell));
        }
    }
}

} // namespace

void noise_rows_ref(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                    mtd::gen_pair& gens)
{
    plain_source src{gens.noise_gen, gens.index_mask};
    noise_rows_with(p, ch, s, c, src, plain_cells{ch.bounds});
    gens.noise_gen = src.state();
}

void noise_rows(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                mtd::gen_pair& gens)
{
    // The table search needs bounds that do not decrease; other tables get
    // the plain search.
    bool monotone = true;
    // Compares bounds[1..15] pairwise.
    for (int k = 2; k <= 15; ++k)
        monotone = monotone && ch.bounds[k] >= ch.bounds[k - 1];
    cell_table tab;
    make_cell_table(tab, ch.bounds);
    buffered_source src;
    src.mask = gens.index_mask;
    mtd::draws_start(src.d, gens.noise_gen);
    if (monotone)
        noise_rows_with(p, ch, s, c, src, table_cells{&tab, ch.bounds});
    else
        noise_rows_with(p, ch, s, c, src, plain_cells{ch.bounds});
    // The generator state comes from the source, so later draws continue from where this pass
    // stopped.
    gens.noise_gen = src.state();
}

void noise_pass(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                mtd::gen_pair& gens, mtd::out_pair& out)
{
    noise_rows(p, ch, s, c, gens);

    mtd::out_con(out, " \n mc4 - ");
    mtd::out_tr(out, " \n  mc4 -");
    // Only the first 20 counters are printed.
    for (int k = 0; k < 20; ++k)
        mtd::out_both(out, " %d", static_cast<int>(c.mc4[k]));
    const int8_t* const recv0 = s.recv_info;
    const int8_t* const check0 = s.recv_check;
    // An information byte of 0 prints as -99 through info_metric.
    dump_window(out, " \n inw - ", " \n  inw -", s, [&](int32_t T) { return info_metric(recv0[T]); });
    dump_window(out, " \n invn - ", " \n  isw -", s, [&](int32_t T) { return check_metric(check0[T]); });
}

} // namespace bexlo

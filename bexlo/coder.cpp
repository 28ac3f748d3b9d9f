#include "bexlo/coder.h"

#include "common/gen_fast.h"

namespace bexlo {

void generate_info(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::shift_gen& gen,
                   mtd::out_pair& out)
{
    mtd::shift_gen info_gen = gen;   // a local copy stays in registers
    mtd::out_con(out, "\n -=-=-=-");
    mtd::out_tr(out, "\n -=-=-=-=-=");
    const int32_t nk = p.nk;
    const int32_t infind = p.infind;
    c.infcount = 0;
    for (int32_t t = nbeg; t < info_rows_end; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "information", t - nbeg, info_rows_end - nbeg);
        c.inftot += nk;
        int16_t* row = s.info_sym + static_cast<int64_t>(t) * nk;
        for (int32_t i = 0; i < nk; ++i) {
            mtd::gen_step(info_gen);
            const int16_t bit = static_cast<int16_t>(info_gen.a & 1);
            int16_t value = 0;
            if (infind == 1) {
                value = 1;
            } else if (infind == 2) {
                if (++c.pattern_pos > info_pattern_len)
                    c.pattern_pos = 1;
                value = info_pattern[c.pattern_pos];
            } else if (infind == 3) {
                value = bit;
            }
            c.infcount += value;
            c.infn += value;
            row[i] = value;
            if (t == nbeg + 2)
                row[i] = 1;
        }
    }
    gen = info_gen;
    mtd::out_con(out, " \n  inf start   sum  infcount  %d 14mln   ", static_cast<int>(c.infcount));
    mtd::out_tr(out, " \n  inf start  sum infcount %d 14mln    ", static_cast<int>(c.infcount));
    mtd::out_con(out, " \n  inf start   sum  tptnn  %d 14mln  ", static_cast<int>(c.inftot));
    mtd::out_tr(out, " \n  inf start  sum totnn %d  14 mln    ", static_cast<int>(c.inftot));
}

void encode(const bexlo_params& p, sim_planes& s, mtd::out_pair& out)
{
    mtd::out_con(out, "\n ------------===============");
    mtd::out_tr(out, "\n ---------============");
    const int32_t nk = p.nk;
    const int32_t nr = p.nr;

    int32_t ntaps[4] = {};
    int64_t tap_off[4][4 * 5] = {};
    check_tap_offsets(p, ntaps, tap_off);

    for (int32_t t = 0; t < p.ndkdd; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "encoding", t, p.ndkdd);
        const int32_t T = nbeg + t;
        const int16_t* info_row = s.info_sym + static_cast<int64_t>(T) * nk;
        int16_t* par_row = s.par_sum + static_cast<int64_t>(T) * nr;
        for (int32_t r = 0; r < nr; ++r) {
            int32_t sum = 0;
            for (int32_t j = 0; j < ntaps[r]; ++j)
                sum += info_row[tap_off[r][j]];
            par_row[r] = static_cast<int16_t>(sum & 1);
        }
    }

    dump_column(out, " \n infg - ", " \n  infg -", s, s.info_sym, nk);
    dump_column(out, " \n isag - ", " \n  isag -", s, s.par_sum, nr);
}

void make_cell_table(cell_table& tab, const int32_t bounds[17])
{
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
    for (int32_t t = 0; t < ndkdd + tail_rows; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "noise", t, ndkdd + tail_rows);
        const int32_t T = nbeg + t;
        const bool counted = t < ndkdd;
        if (counted)
            c.mc4[0] += nk;
        const int64_t bi = static_cast<int64_t>(T) * nk;
        for (int32_t i = 0; i < nk; ++i) {
            int16_t v = s.info_sym[bi + i];
            draw_result x = draw_symbol(src, cells);
            if (t == 5)
                x = {9, channel_cell(9, ch.bounds)};
            const int32_t u = x.u;
            s.soft_info[bi + i] = static_cast<int16_t>(cell_metric(x.cell));
            if (u <= MPCH) {
                if (counted)
                    ++c.mc4[1];
                v = static_cast<int16_t>(1 - v);
            }
            s.recv_sym[bi + i] = v;
        }
        const int64_t br = static_cast<int64_t>(T) * nr;
        for (int32_t r = 0; r < nr; ++r) {
            int16_t v = s.par_sum[br + r];
            const draw_result x = draw_symbol(src, cells);
            const int32_t u = x.u;
            s.soft_check[br + r] = static_cast<int16_t>(cell_metric(x.cell));
            if (u <= MPCH) {
                if (counted)
                    ++c.mc4[2];
                v = static_cast<int16_t>(1 - v);
            }
            s.synd[br + r] = v;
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
    gens.noise_gen = src.state();
}

void noise_pass(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                mtd::gen_pair& gens, mtd::out_pair& out)
{
    noise_rows(p, ch, s, c, gens);

    mtd::out_con(out, " \n mc4 - ");
    mtd::out_tr(out, " \n  mc4 -");
    for (int k = 0; k < 20; ++k)
        mtd::out_both(out, " %d", static_cast<int>(c.mc4[k]));
    dump_column(out, " \n inw - ", " \n  inw -", s, s.soft_info, p.nk);
    dump_column(out, " \n invn - ", " \n  isw -", s, s.soft_check, p.nr);
}

} // namespace bexlo

// The noise pass: the channel output cell of every encoded symbol, drawn
// from the noise generator against the cumulative cell table of the channel
// model, turned into the received symbol (hard decision and soft metric).
//
// Rows nbeg .. nbeg + ndkdd + 49,999 pass the channel: the decoded span and
// the 50,000 rows after it.  Each received symbol is written as one signed
// byte (bexlo/planes.h): recv_info from info_sym, recv_check in place of
// par_sum.  mc4[0..2] count the information symbols and the channel errors
// of the decoded span.
#pragma once

#include "bexlo/planes.h"
#include "bexlo/state.h"
#include "common/gen.h"
#include "common/output.h"

#include <cstdint>

namespace bexlo {

// The channel output cell (1..16) of a uniform number u in 0..999,999: the
// smallest j in 1..15 with u < bounds[j], else 16.
inline int32_t channel_cell(int32_t u, const int32_t bounds[17])
{
    int32_t j = 1;
    while (j <= 15 && u >= bounds[j])
        ++j;
    return j;
}

// Cell search helped by a table: first_cell[u1] is the cell of u = 1000 * u1,
// and the cell of 1000 * u1 + u2 is found by searching on from there.  Gives
// the same cell as channel_cell for bounds that do not decrease (the only
// kind it is built for; see noise_rows).
struct cell_table {
    int32_t first_cell[1000];
};

void make_cell_table(cell_table& tab, const int32_t bounds[17]);

inline int32_t table_cell(const cell_table& tab, int32_t u1, int32_t u, const int32_t bounds[17])
{
    int32_t j = tab.first_cell[u1];
    while (j <= 15 && u >= bounds[j])
        ++j;
    return j;
}

// The soft metric of a cell: |17 - 2j|, an odd number 1..15.
inline int32_t cell_metric(int32_t j)
{
    const int32_t m = 17 - 2 * j;
    return m < 0 ? -m : m;
}

// Passes rows nbeg .. nbeg + ndkdd + 49,999 through the channel and counts
// mc4[0..2] over the decoded span; gens.noise_gen is left after its last
// draw.  Needs planes of at least nbeg + ndkdd + 50,000 rows.  The plain
// form steps the generator a draw at a time and searches the cells one by
// one; the form the program runs takes the generator's words from a buffered
// source computed a block ahead (common/gen_fast.h) and searches the cells
// from a table: the same planes, counters and generator.
void noise_rows_ref(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                    mtd::gen_pair& gens);
void noise_rows(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                mtd::gen_pair& gens);

// noise_rows, then the `mc4`, `inw` and `isw` dumps.
void noise_pass(const bexlo_params& p, const channel_out& ch, sim_planes& s, sim_counts& c,
                mtd::gen_pair& gens, mtd::out_pair& out);

} // namespace bexlo

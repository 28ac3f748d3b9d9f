// Information source, encoder and channel of the simulation.
//
// The information source fills `info_sym` for rows nbeg .. 13,999,999; the
// encoder forms the check symbols `par_sum` of the `ndkdd` decoded rows; the
// noise pass draws the channel output cell of every symbol of those rows and
// of the 50,000 rows after them, and writes the received hard decisions and
// soft metrics.
#pragma once

#include "bexlo/planes.h"
#include "bexlo/state.h"
#include "common/gen.h"
#include "common/output.h"

#include <cstdint>

namespace bexlo {

constexpr int32_t info_pattern_len = 29;

// The fixed information pattern of information mode 2, entries 1..29 (entry 0 unused).
inline constexpr int16_t info_pattern[info_pattern_len + 1] = {
    0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0};

// Fills info_sym rows nbeg .. 13,999,999 (one info_gen step a symbol, the
// value chosen by `infind`), forces a 1 into every branch of row nbeg + 2, and
// prints the two count lines.  Needs planes of at least 14,000,000 rows.
void generate_info(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::shift_gen& info_gen,
                   mtd::out_pair& out);

// Encodes rows nbeg .. nbeg + ndkdd - 1 into par_sum, then prints the
// `infg` and `isag` dumps.
void encode(const bexlo_params& p, sim_planes& s, mtd::out_pair& out);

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
// kind it is built for; see noise_pass).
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

// Information source and encoder of the simulation.
//
// The information source fills `info_sym` for rows nbeg .. 13,999,999; the
// encoder forms the check symbols `par_sum` of the `ndkdd` decoded rows into
// the recv_check plane (bexlo/planes.h), where the noise pass
// (bexlo/noise.h) finds them.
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

// par_sum of rows nbeg .. nbeg + ndkdd - 1 into recv_check: for each check
// branch the sum modulo 2 of the information at its taps.  The plain form,
// a row and a tap at a time, and the one the program runs, blocks of rows
// a tap at a time in vectors: the same bytes.
void encode_rows_ref(const bexlo_params& p, sim_planes& s);
void encode_rows(const bexlo_params& p, sim_planes& s);

// encode_rows, then the `infg` and `isag` dumps.
void encode(const bexlo_params& p, sim_planes& s, mtd::out_pair& out);

} // namespace bexlo

// The code description of tilmar: tap table listings, start weights, code
// figures, adaptation of the tap counts, the per-pass delay schedule, the
// slide length and the J-sequence table.
#pragma once

#include "common/output.h"
#include "tilmar/kernel/limits.h"
#include "tilmar/state.h"

#include <cstdint>

namespace tilmar {

// Rows of the symbol window.
constexpr int32_t code_window_rows = window_rows;

// Transcript listing of planes 1..17 of every pair (after the kpr entry).
void list_kpr(mtd::out_pair& o, const code_desc& c);
// One line of the tap listings, pair (i, j): "\n " and its 17 planes, each
// "%d ", to f (named `name`), skipped while f is not open.
void kpr_row(mtd::out_pair& o, FILE* f, const char* name, const code_desc& c, int i, int j);

// Transcript listing of jarr, column by column (after the jarr entry).
void list_jarr(mtd::out_pair& o, const code_desc& c);

// Forms start_weight[i] (total tap count of branch i as read) and prints
// the weight lines; p.nnpp is the threshold shown.
void form_start_weights(mtd::out_pair& o, const tilmar_params& p, code_desc& c);

// Transcript listing of massJw (after the massJw entry).
void list_massJw(mtd::out_pair& o, const tilmar_params& p, const code_desc& c);

// Forms d and length from the tap counts as read and prints them.
void form_code_figures(mtd::out_pair& o, const tilmar_params& p, code_desc& c);

// Sets the tap counts inside nk x nr from massJw, lists them, and with
// jcheck > 0 copies the counts of check branches 0..19 into kdp[3000..3799].
void adapt_tap_counts(mtd::out_pair& o, const tilmar_params& p, code_desc& c, dp_state& dp);

// npdcr[0] = 1, then for k = 0..97: a gap npdcr[k+2] - npdcr[k+1] of b or
// more is cut to b (npdcr[1] and npdcr[100] are never changed).
void bound_delay_values(int32_t npdcr[101], int32_t b);

// Bounds the gaps between successive decision delays by md2l + length + 2
// (no output).  Repeating it changes nothing.
void bound_delays(const tilmar_params& p, code_desc& c);

// Per-pass schedule step: bound_delays, then the decoder-delay line and the
// preliminary slide-length line.
void pass_schedule(mtd::out_pair& o, const tilmar_params& p, code_desc& c);

// slide_len = 2 * (119002 - length) - npdcr[itert]; stored in c.slide_len
// and returned.
int32_t form_slide_len(const tilmar_params& p, code_desc& c);

// Forms jseq from the current tap counts and decision delays.
void form_jseq(const tilmar_params& p, code_desc& c);

} // namespace tilmar

// Soft-decision multithreshold decoder.
//
// The received check symbols become the syndrome once; then all iterations
// run in a single pass over the rows, iteration k deciding row T - decp[k+1]
// when row T is the newest.  A decision inverts an information symbol when
// the weighted vote of its checks and of its own reliability exceeds
// 2 * nmst[k]; every inversion flips the decision, its difference bit and
// every syndrome symbol the symbol's taps reach.  mc4[5 + k] counts the
// decisions of iteration k that differ from the sent information.
#pragma once

#include "bexlo/planes.h"
#include "bexlo/state.h"

namespace bexlo {

// synd[T][r] += received information at each tap, modulo 2, for the decoded
// rows; ms4[0] = the weight of this syndrome.  The plain form, and the form
// the program runs (taps turned into plane offsets once).
void form_syndrome_ref(const bexlo_params& p, sim_planes& s, sim_counts& c);
void form_syndrome(const bexlo_params& p, sim_planes& s, sim_counts& c);

// The decoding pass, written plainly after the description above.
void decode_ref(const bexlo_params& p, sim_planes& s, sim_counts& c);

// The same decoding pass with the taps turned into plane offsets once; the
// form the program runs.  Identical results to decode_ref.
void decode_fast(const bexlo_params& p, sim_planes& s, sim_counts& c);

// form_syndrome, decode_fast, then the `rc`, `infer` and `isaer` dumps.
void run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out);

} // namespace bexlo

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
#include "common/isa.h"

namespace bexlo {

// synd[T][r] += received information at each tap, modulo 2, for the decoded
// rows; ms4[0] = the weight of this syndrome.  The plain form, and the form
// the program runs (taps turned into plane offsets once).
void form_syndrome_ref(const bexlo_params& p, sim_planes& s, sim_counts& c);
void form_syndrome(const bexlo_params& p, sim_planes& s, sim_counts& c);

// The decoding pass, written plainly after the description above.
void decode_ref(const bexlo_params& p, sim_planes& s, sim_counts& c);

// The same decoding pass with the taps turned into plane offsets once, for
// every shape.  Identical results to decode_ref.
void decode_fast(const bexlo_params& p, sim_planes& s, sim_counts& c);

// Whether p has the shape of the pipelined form: at least one iteration and
// one decoded row, decision delays not negative and each at least the
// longest tap delay above the one before it, 15 x (|own weight| + taps of a
// branch) at most 32767 (every vote fits 16 bits; 8 bits when at most 127),
// and planes of s that hold the rows it reads.
bool pipeline_shape(const bexlo_params& p, const sim_planes& s);

// Syndrome forming and decoding in one pipelined pass over the rows, with
// the instruction set given: identical planes and counters to
// form_syndrome_ref + decode_ref.  Parameters without the shape above (or
// a set the processor does not run, or `plain`) go to form_syndrome +
// decode_fast; rows whose
// symbols are not 0/1 or whose metrics lie outside 1..15 are finished by a
// plain form, one iteration after the other.
void form_and_decode_isa(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c);

// The same with the set mtd::isa_best() gives: the form the program runs.
void form_and_decode(const bexlo_params& p, sim_planes& s, sim_counts& c);

// form_and_decode, then the `rc`, `infer` and `isaer` dumps.
void run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out);

} // namespace bexlo

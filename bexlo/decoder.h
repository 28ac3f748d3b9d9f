// Soft-decision multithreshold decoder.
//
// The received check symbols become the syndrome once; then all iterations
// run in a single pass over the rows, iteration k deciding row T - decp[k+1]
// when row T is the newest.  A decision inverts an information symbol when
// the weighted vote of its checks and of its own reliability exceeds
// 2 * nmst[k]; every inversion flips the decision, its difference bit and
// every syndrome symbol the symbol's taps reach.  mc4[5 + k] counts the
// decisions of iteration k that differ from the sent information.
//
// The decoder reads the compact planes (bexlo/planes.h) and writes none of
// them: its decisions, difference register and syndrome live in a rolling
// scratch of its own, and only the counters (ms4[0], mc4[5 + k]) and the
// rows of the dumps (sim_planes::window) leave it.
//
// Three forms give the same counters and window:
//   - the reference form, a plain loop over full-size 16-bit planes made
//     from the compact ones (decode_reference), which the others are tested
//     against;
//   - the general form (decode_general), for every shape of code and
//     schedule: the same loop over a ring of rows;
//   - the pipelined form (form_and_decode_isa), for schedules whose decision
//     delays lie at least the longest tap delay apart: vectors of rows, one
//     kernel for each instruction set (bexlo/decoder_kernel.inc).
#pragma once

#include "bexlo/planes.h"
#include "bexlo/state.h"
#include "common/isa.h"

#include <vector>

namespace bexlo {

// The planes of the reference form: 16 bits a symbol, element [T][c] at
// T * columns + c, as the decoder's description has them.
struct ref_planes {
    int32_t rows = 0, nk = 0, nr = 0;
    std::vector<int16_t> info_sym, recv_sym, diff_reg, soft_info;   // nk columns
    std::vector<int16_t> synd, soft_check;                          // nr columns
};

inline int16_t& info_at(ref_planes& w, std::vector<int16_t>& plane, int32_t T, int32_t i)
{
    return plane[static_cast<size_t>(T) * w.nk + i];
}
inline int16_t& check_at(ref_planes& w, std::vector<int16_t>& plane, int32_t T, int32_t r)
{
    return plane[static_cast<size_t>(T) * w.nr + r];
}

// The full planes of the compact ones: info_sym, recv_sym (hard decisions),
// soft_info (-99 where never received), synd (received check symbols),
// soft_check, and diff_reg all 0.
void expand_planes(const sim_planes& s, ref_planes& w);

// synd[T][r] += received information at each tap, modulo 2, for the decoded
// rows; ms4[0] = the weight of this syndrome.
void form_syndrome_ref(const bexlo_params& p, ref_planes& w, sim_counts& c);

// The decoding pass, written plainly after the description above.
void decode_ref(const bexlo_params& p, ref_planes& w, sim_counts& c);

// The dump rows of full planes.
void window_of(ref_planes& w, decoder_window& win);

// expand_planes, form_syndrome_ref, decode_ref and window_of: the planes
// after decoding in w, the counters in c, the dump rows in win.
void decode_reference(const bexlo_params& p, const sim_planes& s, sim_counts& c, ref_planes& w,
                      decoder_window& win);

// Syndrome and decoding in the general form, into c and s.window.  False
// (nothing changed) when its ring of rows cannot be allocated, or when a
// branch pair has more than 5 taps or a delay outside 0..nbeg.
bool decode_general(const bexlo_params& p, sim_planes& s, sim_counts& c);

// Whether p has the shape of the pipelined form: at least one iteration and
// one decoded row, decision delays not negative and each at least the
// longest tap delay above the one before it, 15 x (|own weight| + taps of a
// branch) at most 32767 (every vote fits 16 bits; 8 bits when at most 127),
// and planes of s that hold the rows it reads.
bool pipeline_shape(const bexlo_params& p, const sim_planes& s);

// Syndrome and decoding, into c and s.window, in the pipelined form with the
// instruction set given.  False, with c and s.window as they were, when it
// does not take them: parameters without the shape above, `plain` or a set
// the processor does not run, rows that hold bytes it does not take (a row
// the channel never reached, a metric outside 1..15, sent information other
// than 0/1), or no memory for its scratch.
bool decode_pipelined(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c);

// decode_pipelined, or where it does not take them the general form.  False
// after a message on stderr when neither can allocate its scratch.
bool form_and_decode_isa(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c);

// The same with the set mtd::isa_best() gives: the form the program runs.
bool form_and_decode(const bexlo_params& p, sim_planes& s, sim_counts& c);

// form_and_decode, then the `rc`, `infer` and `isaer` dumps.  False as
// form_and_decode, before any dump.
bool run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out);

} // namespace bexlo

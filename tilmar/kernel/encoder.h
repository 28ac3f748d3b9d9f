// The convolutional encoder: parity sums and check symbols of row t,
// reference form (tap table by pair) and fast form (taps by check branch)
// side by side, and the coder trace.
#pragma once

#include "common/output.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

namespace tilmar {

void encode(window_state& win, const run_plan& plan);
void encode_fast(window_state& win, const run_plan& plan);

// The coder trace (nprqq > 0), transcript only; m is mc4[0].
void coder_trace(const window_state& win, int32_t m, mtd::out_pair& o);

} // namespace tilmar

// Syndrome formation of row t: every check symbol plus the parity sum of
// the received symbols, reduced modulo NQ; reference form (tap table by
// pair) and fast form (taps by check branch) side by side.  Both return the
// number of nonzero components (ms4[2] counts them).
#pragma once

#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

int32_t form_syndrome(window_state& win, const run_plan& plan);
int32_t form_syndrome_fast(window_state& win, const run_plan& plan);

} // namespace tilmar

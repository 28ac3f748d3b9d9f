// The simulation of bexlo: everything the driver runs after the channel
// model (start-of-simulation messages, set-up, information and encoding,
// noise, decoding, the speed and closing report).
#pragma once

#include "bexlo/state.h"
#include "common/clock.h"
#include "common/gen.h"
#include "common/output.h"

namespace bexlo {

// Runs the simulation phases in their fixed order.  Returns 0, or 2 after a
// message on stderr when the symbol planes cannot be allocated.
int simulate(const bexlo_params& p, const channel_out& ch, mtd::gen_pair& gens,
             mtd::out_pair& out, const mtd::run_clock& clk);

} // namespace bexlo

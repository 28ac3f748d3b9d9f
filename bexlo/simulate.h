// The simulation of bexlo: everything the driver runs after the channel
// model (start-of-simulation messages, set-up, information and encoding,
// noise, decoding, the speed and closing report).
#pragma once

#include "bexlo/state.h"
#include "common/clock.h"
#include "common/gen.h"
#include "common/output.h"
#include "common/progress.h"

#include <cstddef>

namespace bexlo {

constexpr int32_t max_ndkdd = 14300000;
constexpr int32_t max_delay = nbeg - 1;   // tap delays 0..49,999

// Checks what the simulation relies on: nk, nr in 1..4, iterat in 0..19,
// ndkdd in 0..14,300,000, at most 5 taps with delays 0..49,999 for the pairs
// in use, decp[1..iterat] not negative.  Returns true, or false with a
// message in msg.
bool check_sim_params(const bexlo_params& p, char* msg, size_t msg_size);

// Runs the simulation phases in their fixed order.  Returns 0, or 2 after a
// message on stderr when the parameters are outside what the simulation can
// hold or the symbol planes cannot be allocated.
// With a progress line, the phases show their share done on it (only when
// stderr is a terminal); it is erased at the end.
int simulate(const bexlo_params& p, const channel_out& ch, mtd::gen_pair& gens,
             mtd::out_pair& out, const mtd::run_clock& clk,
             mtd::progress_line* progress = nullptr);

} // namespace bexlo

// The simulation of bexlo: everything the driver runs after the channel
// model (start-of-simulation messages, set-up, information and encoding,
// noise, decoding, the speed and closing report).
#pragma once

#include "bexlo/planes.h"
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

// Checks the parameters (check_sim_params) and allocates the symbol planes
// for them; false after a message on stderr.
bool prepare_planes(const bexlo_params& p, sim_planes& s);

// After a phase: flushes both outputs, then 3 once an output has failed,
// 128 + the signal once a stop signal has come, else 0.
int stop_status(mtd::out_pair& out);

// Runs the simulation phases in their fixed order on the planes prepared by
// prepare_planes (or, when planes is null, on planes of its own, prepared
// first: 2 after the message when that fails).  Returns 0 after a complete
// run; after a phase, 3 once an output has failed and 128 + the signal once
// a stop signal (common/signals.h) has come, the rest of the run left out.
// With a progress line, the phases show their share done on it (only when
// stderr is a terminal); it is erased at the end.
int simulate(const bexlo_params& p, const channel_out& ch, mtd::gen_pair& gens,
             mtd::out_pair& out, const mtd::run_clock& clk,
             mtd::progress_line* progress = nullptr, sim_planes* planes = nullptr);

} // namespace bexlo

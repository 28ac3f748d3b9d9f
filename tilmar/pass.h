// The body of one pass: set-up of the parameter vector for the pass, one
// simulation run, the listings and the pause after it.
#pragma once

#include "tilmar/program.h"

namespace tilmar {

// One pass: announcement, one simulation run, listings, pause, tap counts.
// Ends early (the reports follow) when the run ends early or the pause is
// answered with an end key while vbdp is 1 or 2.
void pass_body(program& g);

// The simulation run of a pass, over the kernel (tests call these too).
// run_start: the run plan from the parameters, the code and kdp, the
// kernel's run start, then both generators re-seeded (kst1 grows by
// vartotssc).
void run_start(program& g);
void run_step(program& g);
void finish_run(program& g);
void settle_draws(program& g);

// Before any output is opened: whether every pass of the run fits the
// window (null, or the reason in msg), and the window's memory allocated
// for the run (throws std::bad_alloc).
const char* prepare_runs(program& g, char* msg, int msg_size);

// Tap counts from kdp (kdp_layout::tap_count_at) when jcheck > 0: cut to jarr, and a
// change that leaves a branch below mincheck taps is undone.
void carry_tap_counts(program& g);

} // namespace tilmar

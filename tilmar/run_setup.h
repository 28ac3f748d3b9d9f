// The program's side of a run's set-up: whether its parameters and code
// fit the kernel's window, and the run plan the kernel's stages read.
#pragma once

#include "tilmar/kernel/plan.h"
#include "tilmar/state.h"

#include <cstdint>

namespace tilmar {

// Why the code and parameters cannot be simulated in the window (branches,
// alphabet, iterations, delays, steps), or nullptr when they can.  msg
// receives the text.  The limits are those of the parameter reader.
const char* window_fit_problem(const tilmar_params& p, const code_desc& c, char* msg, int msg_size);

// Forms the plan from the parameters, the code and the parameter vector kdp
// (kdp_layout::size entries).  Expects what window_fit_problem accepts.
void form_run_plan(run_plan& plan, const tilmar_params& p, const code_desc& c, const int32_t* kdp);

} // namespace tilmar

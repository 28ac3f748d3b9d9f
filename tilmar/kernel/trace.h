// Register trace of the decoder (switched on by nprqq > 0): transcript only.
#pragma once

#include "tilmar/program.h"

namespace tilmar {

void trace_before_votes(program& g, int it);
void trace_votes(program& g, int it, int i);
void trace_vote_table(program& g);
void trace_outcome(program& g, int it, int i);
void trace_correction(program& g, int it);
void trace_wrong_inversion(program& g, int it, int i);
void trace_wrong_decision(program& g, int it, int i, int r);
void trace_final_error(program& g, int it, int i);

} // namespace tilmar

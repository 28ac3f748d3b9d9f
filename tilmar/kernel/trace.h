// Register trace of the decoder (switched on by nprqq > 0): the registers
// around every decided symbol, its votes, the vote table and the outcome,
// written to the transcript.
#pragma once

#include "common/output.h"
#include "tilmar/kernel/counters.h"
#include "tilmar/kernel/decoder/decoder.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

namespace tilmar {

// What the trace reads: the decision in hand, the window, the counters.
struct trace_view {
    const decoder_state& dec;
    const window_state& win;
    const counter_state& cnt;
    const run_plan& plan;
    mtd::out_pair& o;
};

void trace_before_votes(const trace_view& v, int it);
void trace_votes(const trace_view& v, int it, int i);
void trace_vote_table(const trace_view& v);
void trace_outcome(const trace_view& v, int it, int i);
void trace_correction(const trace_view& v, int it);
void trace_wrong_inversion(const trace_view& v, int it, int i);
void trace_wrong_decision(const trace_view& v, int it, int i, int r);
void trace_final_error(const trace_view& v, int it, int i);

} // namespace tilmar

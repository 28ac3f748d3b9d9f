// The simulation kernel of tilmar: a pipeline of stages over the symbol
// window, each stage a struct of its own state with its functions in a file
// of its own (reference and fast form side by side):
//   window (window.h), source (source.h), encoder (encoder.h), channel
//   (channel.h), syndrome (syndrome.h), decoder (decoder/: a file per form), counters
//   (counters.h), control (control.h);
// and the run plan (plan.h) that every stage reads, formed once per run.
// The driver, the pass body and the reports see a run through this header:
// run_start, run_step, finish_run, its results through run_view (results)
// and how it ended in `ctl`.
#pragma once

#include "common/gen.h"
#include "common/output.h"
#include "tilmar/kernel/channel.h"
#include "tilmar/kernel/control.h"
#include "tilmar/kernel/counters.h"
#include "tilmar/kernel/decoder/block.h"
#include "tilmar/kernel/decoder/decoder.h"
#include "tilmar/kernel/encoder.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/source.h"
#include "tilmar/kernel/syndrome.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

// Which form of the stages run_step uses: the plainly written reference
// stages, or the fast ones (buffered generator draws, decisions from a
// precomputed plan).  Both give the same window, counters and texts.
enum class kernel_form : int32_t { reference = 0, fast = 1 };

struct kernel;

// The stage functions of one form, chosen at run start.
struct stage_forms {
    void (*draws)(kernel&);        // the generators' words: buffered or not
    void (*information)(kernel&);
    void (*encoder)(kernel&);
    void (*channel)(kernel&);
    void (*syndrome)(kernel&);
    void (*decoder)(kernel&);
};

struct kernel {
    run_plan plan;
    window_state win;
    source_state src;
    noise_state noise;
    decoder_state dec;
    counter_state cnt;
    control_state ctl;
    block_state blk; // the byte-row block form (decoder/block.h)

    kernel_form form = kernel_form::fast; // the form the next run start chooses
    stage_forms forms = {};               // the form in use
    bool block_on = false;                // the steps go through the block form (blk)
    bool draws_live = false;  // the buffered draws stand for gens (settle_draws)
    mtd::gen_pair* gens = nullptr;  // the generators, set by run_start
    mtd::out_pair* out = nullptr;   // console and transcript, set by run_start
};

// What the driver, the pass body and the reports read of a run: the
// counters, the information total and the last decision's vote table.
struct run_view {
    const counter_state& cnt;
    int64_t info_total;         // sum of all information symbols since program start
    int32_t last_vote_entries;  // vote-table entries of the last decision
};

inline run_view results(const kernel& k)
{
    return {k.cnt, k.src.info_total, k.dec.last_vote_entries};
}

// Run start, after form_run_plan filled k.plan: the decision plan, the
// window laid out and cleared, the stages' run-start resets and the forms
// chosen.  The generators are seeded by the caller.
void run_start(kernel& k, mtd::gen_pair& gens, mtd::out_pair& out);

// One simulation step: information, encoder, channel, syndrome, decoder,
// statistics, window slide.  Sets k.ctl.stop when the run ends early.
void run_step(kernel& k);

// Up to n steps, as n calls of run_step would make them; returns the steps
// made: n, or fewer when one of them stopped the run (k.ctl.stop).
int32_t run_steps(kernel& k, int32_t n);

// The start of a step in every form: the signals (unless `signals` is
// false), the step count, the trace line, the row's block position and the
// error limit; false when the step ends there.
inline bool step_head(kernel& k, bool signals = true)
{
    mtd::out_pair& o = *k.out;
    if (signals && signal_seen() && check_signal(k.ctl, o))
        return false;
    k.cnt.stat_gap += 1;
    k.cnt.mc4[0] = static_cast<int32_t>(static_cast<uint32_t>(k.cnt.mc4[0]) + static_cast<uint32_t>(k.plan.nk));
    if (k.plan.trace)
        out_tr(o, "\n  ============  next  new  step=%d    ========", k.cnt.mc4[0]);
    next_block_position(k.src, k.win, k.plan);
    return !(k.plan.errlim < k.cnt.last_errors() && check_error_limit(k.ctl, k.cnt, k.plan));
}

// After the last step of a complete run: err_dec, func and the "sum=" lines.
void finish_run(kernel& k);

// The lane form for the instruction set dec.isa and the window's row order
// (dec.lanes), none when the lanes do not fit, the set cannot run here or
// has no lane form for the shape (then steps go iteration by iteration).
void choose_lanes(decoder_state& dec, const window_state& win);

// Hands the generator states back to *k.gens after fast steps (the fast
// form keeps them in buffered draws while a run goes on), and with the
// block form the counters and window rows up to date and the generators,
// information modes and counts as at the last step made; call after the
// last step of a run before anything reads the generators, the counters
// or the window (steps may follow).
void settle_draws(kernel& k);

} // namespace tilmar

// The multithreshold decoder: every iteration takes one weighted vote per
// information branch at its own decision delay and inverts the symbol when
// the winning nonzero value leads by more than the iteration's margin.
// Its forms live side by side in this folder, a file each: the reference
// (reference.cpp: decode_step), the fast form (fast.cpp: decode_step_fast,
// votes through a decision plan formed at run start, binary votes
// counted), and the lanes, the fast form's way for the shapes they fit:
// all iterations of a step side by side in vector lanes (lanes.cpp, binary;
// lanes_table.cpp, the vote tables of any alphabet).  The kernel's run
// start (kernel.cpp) chooses among them.
#pragma once

#include "common/isa.h"
#include "common/output.h"
#include "tilmar/kernel/control.h"
#include "tilmar/kernel/counters.h"
#include "tilmar/kernel/limits.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

struct decoder_io;

// A lane form: all iterations of a step side by side (lanes.cpp, lanes_table.cpp).
using lanes_fn = void (*)(const decoder_io& io);

struct decoder_state {
    // ---- decision scratch
    int32_t nvspr2c[max_votes] = {};   // [0] register, [1..njnn2] syndrome votes
    int32_t vote_copy[max_votes] = {}; // votes as collected (trace)
    int32_t njnn2 = 0;                 // syndrome votes of the decision
    int32_t vote_val[max_votes] = {};  // vote table: values in order of first appearance
    int64_t vote_cnt[max_votes] = {};  // and their counts
    int32_t vote_entries = 0;
    int64_t nmaxgl = 0, nmax2 = 0;     // best and runner-up counts
    int32_t nvwalue = 0, nvwalue2 = 0; // their values
    int32_t last_vote_entries = 0;     // vote-table entries of the last decision (reported)

    // ---- decision plan of the fast form, formed at run start
    bool plan_ok = false;             // the plan below fits its pool
    bool plan_binary = false;         // NQ = 2: votes counted, not tabled
    int32_t plan_start[max_iterations][40] = {}; // first tap place of iteration k, branch i
    int32_t plan_votes[max_iterations][40] = {}; // places that vote (a prefix)
    int32_t plan_all[max_iterations][40] = {};   // places the inversion changes
    int32_t plan_d[plan_pool_size] = {};   // synd place: row r - plan_d,
    int32_t plan_j[plan_pool_size] = {};   // slot plan_j

    // ---- lanes (lanes.cpp): decision delays wider apart than the longest
    // tap, the same voting taps in every iteration
    mtd::isa isa = mtd::isa_best(); // instruction set of the lanes (common/isa.h)
    bool lanes_ok = false;
    bool lanes_binary = false;         // NQ = 2, one branch: votes counted
    bool lanes_even = false;           // D(k) = D(0) + k * lane_gap
    int32_t lane_gap = 0;              // D(k + 1) - D(k) when even, else 0
    int32_t lane_rows[16] = {};        // D(k) - D(0) of lane k
    int32_t lane_w[16] = {};           // w(k) of lane k
    int32_t lane_m[16] = {};           // margin of lane k
    lanes_fn lanes = nullptr;          // the lane form of the run (choose_lanes), or none
    int32_t lane_longest = 0;          // the longest tap delay

    // The lanes' mirror of the syndrome rows they read, for the vote tables
    // when the lanes' rows are not read in pairs: a step's reads of every
    // lane are then one vector load a tap instead of a gather.  Row b & mask
    // holds synd[b + D(k) - D(0)][j] in [j][k] for the base rows
    // b = r0 - longest .. r0 of the last step decided side by side
    // (r0 = t + D(0)); each step enters its lowest base row, inversions
    // change both copies, and it is filled whole when the steps were not
    // consecutive (run start, slide, a step decided iteration by iteration).
    static constexpr int mirror_rows = 256, mirror_slots = 4;
    bool mirror_on = false;            // the shape fits the mirror
    int32_t mirror_mask = 0;           // rows of the ring - 1 (a power of two - 1)
    int32_t mirror_r0 = INT32_MIN;     // r0 of the step the mirror stands for
    int32_t mirror[mirror_rows][mirror_slots][16] = {};
};

// The stage structs a decision reads and changes.
struct decoder_io {
    decoder_state& dec;
    window_state& win;
    counter_state& cnt;
    control_state& ctl;
    const run_plan& plan;
    mtd::out_pair& o;
};

// The decision plan and the lanes' plan (run start).
void form_decision_plan(decoder_state& dec, const run_plan& plan);
// Whether the lanes fit the run plan (sets lanes_ok and the lane tables).
void form_lane_plan(decoder_state& dec, const run_plan& plan);
// The row order the decoder wants: the lanes' gap when all iterations of a
// step are decided side by side (their rows are then neighbours), else 1.
int32_t wanted_row_period(const decoder_state& dec);

// Whether the fast form can decide this run: its plan fits and neither
// traces nor iteration lines are asked for.
bool fast_decisions_apply(const decoder_state& dec, const run_plan& plan);
// The lane forms (lanes.cpp, lanes_table.cpp), for the kernel's run start
// to choose from.
#if defined(__x86_64__)
void lanes_avx512(const decoder_io& io); // NQ = 2, one branch
void lanes_avx2(const decoder_io& io);   // the same with AVX2
void lanes_table_avx512(const decoder_io& io); // any alphabet and branches
#endif

// All iterations of the step at row t (reference form), with the keyboard
// pause, the traces and the iteration lines.
void decode_step(const decoder_io& io);
// The same results (fast form), where fast_decisions_apply: all iterations
// side by side through dec.lanes when the step's keyboard test finds no
// key, else iteration by iteration through the decision plan.
void decode_step_fast(const decoder_io& io);

// Pieces of one decision, in the order decode_step applies them.
// nvspr2c[0] = register of (r, i); then the formed syndrome components of
// the voting check branches, branch by branch, taps in table order.
void collect_votes(decoder_state& dec, const window_state& win, const run_plan& plan, int it, int i, int r);
// Vote table in order of first appearance (the register counts w(k)),
// winner and runner-up (ties to the earlier entry).
void tally_votes(decoder_state& dec, const run_plan& plan, int it);
// The winner is nonzero, the row was sent and the lead exceeds the margin.
bool inversion_due(const decoder_state& dec, const window_state& win, const run_plan& plan, int it, int r);
// Subtracts the winning value from the symbol, its register and all its
// formed syndrome components; counts the inversion.
void invert(const decoder_state& dec, window_state& win, counter_state& cnt, const run_plan& plan, int it, int i,
            int r);

} // namespace tilmar

// The byte-row block form of the step loop: for decision delays that every
// gap exceeds the longest tap (D(0) at least the longest tap), 2 to 16
// iterations with the same voting taps, no concatenation parity, the
// standard channel and an information mode 0..4; NQ = 2 by thresholds on
// every instruction set but plain, NQ = 4, 8 and 16 (at most 15 votes a
// branch, and NQ = 2 where a rule is not a threshold) by the vote tables
// with AVX-512.
//
// - Rows as bytes.  Evenly spaced delays D(k) = D(0) + k G, decided step by
//   step: a modular layout, the symbol of step u at place ((u - base) mod G)
//   * height + (u - base) div G of its stream (one stream per table and
//   branch), so the rows that iterations 0..L-1 decide at a step, u = s -
//   D(k), are L neighbouring bytes, and so are each of their tap rows: one
//   16-byte load a tap serves every iteration (lane l holds iteration
//   L - 1 - l).  The wave order (wave.cpp): time order (G = 1).
// - A block of steps ahead: the information symbols and the channel's
//   events drawn for the whole block, then the encoder and the syndrome of
//   the block column by column with vectors.  No decision of the block
//   changes a row these read (every tap row of a decision lies at or before
//   its step), so the rows formed ahead are the rows the step loop would
//   form.
// - Step by step (even delays; NQ = 2, or NQ above 2 at 120 per mille and
//   more, where inversions are frequent): the decisions of all iterations
//   in one vector (NQ = 2: a threshold on the count of unsatisfied checks,
//   chosen by the register, the vote rule reduced once per run; else the
//   lanes' vote tables by sort keys on the bytes widened, the inversion by
//   each lane's winning value), counters as byte accumulators flushed every
//   255 steps or fewer (before anything reads them); the last two
//   iterations' wrong decisions counted at once and recorded in the
//   reference order.
// - In the wave order (uneven delays; even ones with vote tables below 120
//   per mille): each iteration decides its rows of a run of steps in turn,
//   16 neighbouring rows a vector (wave_decide); the steps then count what
//   is theirs.  A run of steps ends where the rows or the counters are read
//   or the run could stop, so no decision is ever undone.
// - The window gets the rows of the latest steps back (those a decision may
//   still read, and more): before a slide, at a keyboard test that finds a
//   key (the step then goes iteration by iteration on the window) and at
//   the end of the run; older rows are never written, so a run touches only
//   the window's pages around its current row.  A run stopped inside a
//   block gets its generators, information modes and counts as at the stop.
#pragma once

#include "common/gen.h"
#include "common/output.h"
#include "tilmar/kernel/control.h"
#include "tilmar/kernel/counters.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>
#include <vector>

namespace tilmar {

struct decoder_state;
struct kernel;

// Where buffered draws stand: the block's first generator state and the
// place in it (the block is formed again from it).
struct draws_mark {
    mtd::shift_gen base;
    int pos = 0;
    int fill = 0;
};

struct block_state {
    // ---- the run's shape (block_plan)
    bool fits = false;        // the form applies to the run
    bool binary = false;      // step by step by thresholds (NQ = 2, even delays); else the wave
    bool wave = false;        // the wave order (wave.cpp): uneven delays, or vote tables
    bool thresholds = false;  // NQ = 2, every rule a threshold (thr0, thr1): no vote tables
    bool quiet_look = false;  // (wave) rows mostly quiet: a vector's tables only where a row may invert
    bool wrong_often = false; // (steps) final decisions often wrong, no error lines: recorded without branches
    int32_t G = 0;            // gap of the decision delays
    int32_t L = 0;            // iterations
    int32_t d_first = 0, d_last = 0; // D(0), D(L - 1)
    int32_t keep = 0;         // steps kept before a block (decided rows and their taps)
    int32_t steps = 0;        // steps of a block
    int32_t height = 0;       // places of a column of every stream
    int32_t flush_period = 0; // steps between flushes of the byte accumulators
    int32_t n_vote[40] = {};  // voting taps of branch i
    int32_t n_all[40] = {};   // taps an inversion changes
    std::vector<int32_t> tap_j;     // [i][x]: check branch of tap x
    std::vector<int32_t> tap_place; // [i][col][x]: place of tap x from the decided row's, by column
    std::vector<uint8_t*> tap_ptr;  // [i][col][x]: tap x's syndrome stream plus its place
    int32_t tap_at[40] = {};        // start of branch i in tap_j, and in tap_place (times G)
    // The vectors of every step, each 16 bytes in one cache line (in
    // `vectors`, allocated once):
    std::vector<uint8_t> vectors;
    int8_t (*thr0)[16] = nullptr; // [i]: invert when the count of ones > thr (register 0)
    int8_t (*thr1)[16] = nullptr; // (register 1)
    uint8_t* lanes_live = nullptr;  // 0x01 in lanes 0..L-1
    uint8_t* lanes_early = nullptr; // 0x01 in lanes 2..L-1 (not the last two iterations)

    // ---- streams: information, received, register per information branch;
    // parity sum and syndrome per check branch
    std::vector<uint8_t> bytes;
    uint8_t* info[40] = {};
    uint8_t* recv[40] = {};
    uint8_t* diff[40] = {};
    uint8_t* par[40] = {};
    uint8_t* synd[40] = {};
    std::vector<uint8_t> info_lin, info_ev, check_ev; // a block's draws, step by step
    std::vector<uint8_t> events1, events2;            // a block's event counts, step by step
    std::vector<uint8_t> formed;                      // nonzero syndrome components as formed, step by step
    std::vector<uint32_t> last_wrong; // (wave) [step][i]: bit 8 iteration L - 2, bit 0 L - 1 wrong

    // ---- the run
    bool live = false;        // the streams stand for the run (else taken from the window first)
    int64_t base = 0;         // step at place 0 of every column
    int64_t step = 0;         // the current step (the window's row t)
    int64_t block_start = 0, block_end = 0; // steps of the block drawn ahead
    int64_t drawn = 0;        // steps whose information and channel were made
    int64_t written = 0;      // the steps before this one are in the window as final (their latest keep, at least)
    int64_t wave_start = 0, wave_end = 0; // (wave) steps whose decisions are made, the last wave's first
    int64_t group_end = 0;    // the end of the steps block_steps was asked for
    int32_t col = 0;          // column of row s - D(L - 1)
    int64_t at = 0;           // its place
    int32_t since_flush = 0;
    // byte accumulators (in `vectors`)
    uint8_t *acc_flip = nullptr, *acc_good = nullptr, *acc_wrong = nullptr, *acc_flow = nullptr,
            *acc_reg = nullptr, *acc_weight = nullptr;
    uint8_t (*acc_at)[16] = nullptr; // [i]: wrong decisions of branch i
    int32_t acc_m1 = 0, acc_m2 = 0, acc_s2 = 0;
    // the block's start, to rewind a run stopped inside it
    draws_mark noise_start, info_start;
    int32_t pat_start = 0, value_start = 0, cycle_start = 0;
    int64_t total_start = 0;
    // stage times of the blocks (benchmarks): thread CPU ns of the
    // information, the channel's parse, the rows' forming (with the
    // window's rows written back), when `timed`
    bool timed = false;
    int64_t stage_ns[3] = {};
    // the last decision of the last step, for its vote table's size
    bool last_here = false;
    int32_t last_ones = 0, last_reg = 0; // (NQ = 2)
    int32_t last_entries = 0;            // (vote tables)
};

// The wave order (wave.cpp): the decisions of steps S..E-1 (E - S at most a
// block's steps, all formed ahead), iteration after iteration, each
// deciding its rows of those steps in order, 16 neighbouring rows a vector
// (those before the first inversion are final, the rest decided again).
// Exact when every gap between successive delays exceeds the longest tap:
// no decision of iteration k reads a row that iteration k - 1 changes later
// in the steps' order, or that iteration k + 1 changed earlier.  Adds the
// counters of every decision but the last two iterations' wrong ones
// (blk.last_wrong, by step, recorded when the steps are made).
void wave_decide(kernel& k, int64_t S, int64_t E);

// Whether the block form fits the run (sets blk.fits and its tables).
void block_plan(block_state& blk, const decoder_state& dec, const run_plan& plan);

// Run start: nothing in hand; the first step takes the window's rows.
void block_start(block_state& blk);

// Up to n whole steps of the block form (run_steps): each step's start,
// its decisions (with its block drawn ahead where the step starts one), the
// window's slide and the statistics; returns the steps made (fewer than n
// when one stopped the run: the error limit, a signal or the keyboard
// pause's end).
int32_t block_steps(kernel& k, int32_t n);

// Counters up to date (before a statistics block prints them).
void block_flush(kernel& k);

// The window's rows of the steps made, before the window slides.
void block_before_slide(kernel& k);

// After the last step of a run (ended or stopped): counters, window rows,
// generators and information modes as the step loop leaves them.
void block_settle(kernel& k);

} // namespace tilmar

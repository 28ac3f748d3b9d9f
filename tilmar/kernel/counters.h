// The run counters: per-decision and per-iteration counters, the error-place
// ring with its distance histogram, the error lines, the running statistics
// block and the run's result.  Entry 3 + k of every counter array belongs to
// decoder iteration k (from 0).  The driver, the pass body and the reports
// read a run's results here.
#pragma once

#include "common/output.h"
#include "tilmar/kernel/limits.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

struct counter_state {
    int32_t mc4[counter_size] = {};     // [0] info symbols sent, [1]/[2] channel events, decoder errors
    int32_t mcis4[counter_size] = {};   // threshold inversions
    int32_t mcpis4[counter_size] = {};  // inversions leaving the symbol right
    int32_t ms4[counter_size] = {};     // [2] nonzero syndrome at formation; nonzero after iteration
    int32_t rc_count[counter_size] = {}; // decisions leaving a nonzero register
    int32_t errflow[counter_size] = {};  // register nonzero and right, or zero and wrong
    int32_t err_at[counter_size][90] = {}; // wrong decisions per iteration row and branch
    int32_t wdist = 0;                   // nonzero syndrome + registers after the last iteration
    int32_t final_row = 2;               // 2 + itert: the entry of the last iteration

    // ---- error-place ring (slots 1..999 used) and distance histogram
    int32_t err_place[ring_size] = {};
    int32_t err_dist[ring_size] = {};
    int32_t err_slot = 1;
    int32_t dist_hist[ring_size] = {};   // [1..999] distances, [1999] distances >= 2000
    int32_t last_final_place = 0;        // mc4[0] at the last final error line
    int32_t last_prelim_place = 0;       // mc4[0] at the last preliminary error line

    // ---- pass scope and results
    int32_t stat_gap = 0;        // steps since the last statistics block (0 at pass start)
    int32_t func = 0;            // result of the last completed run
    int32_t err_dec = 0;         // wrong decisions of the last iteration in the last run

    // Wrong decisions of the last iteration so far, mc4[itert + 2].
    int32_t last_errors() const { return mc4[final_row]; }
};

// Pass start: the error places, their distances and the histogram to 0.
void clear_error_places(counter_state& cnt);

// Run start: the counters, the ring's slot and places to 0 (the ring's
// contents, the histogram and the statistics gap stay).
void counters_start(counter_state& cnt, int32_t itert);

// After decision (r, i) of iteration it: the counters, then for a wrong
// symbol record_wrong.
void count_decision(counter_state& cnt, const window_state& win, const run_plan& plan, mtd::out_pair& o,
                    int it, int i, int r);
// The part of count_decision after the counters of a wrong decision: the
// error-place ring, the distances and the error lines (last two iterations).
void record_wrong(counter_state& cnt, const run_plan& plan, mtd::out_pair& o, int it, int i);

// A wrong final decision at `place` (where `wrong` is 1; with 0 the ring's
// slot stays and every entry is written back as it is) in the error-place
// ring, its distance from the one before and the histogram of distances:
// record_wrong's part for the last iteration, without the error line, and
// without branches (where wrong decisions come often and at random).
inline void record_final_place(counter_state& cnt, int32_t place, uint32_t wrong = 1)
{
    const int32_t mask = -static_cast<int32_t>(wrong);
    int32_t slot = cnt.err_slot + static_cast<int32_t>(wrong);
    slot = slot >= 1000 ? 1 : slot;
    const int32_t prev = cnt.err_place[slot == 1 ? 999 : slot - 1];
    const int32_t q = static_cast<int32_t>(static_cast<uint32_t>(place) - static_cast<uint32_t>(prev));
    cnt.err_place[slot] ^= (place ^ cnt.err_place[slot]) & mask;
    cnt.err_dist[slot] ^= (q ^ cnt.err_dist[slot]) & mask;
    const int32_t h = q >= 1 && q <= 999 ? q : (q >= 2000 ? 1999 : 0);
    cnt.dist_hist[h] += static_cast<int32_t>(wrong) & -static_cast<int32_t>(h != 0);
    cnt.err_slot = slot;
}

// The counters of decision (it, i) from whether its symbol is wrong and its
// register is not 0 (count_decision's, without branches; the fast decisions
// call it directly); a wrong symbol of the last two iterations goes on to
// record_wrong.
inline void count_decided(counter_state& cnt, const run_plan& plan, mtd::out_pair& o, int it, int i, bool wrong,
                          bool reg)
{
    cnt.err_at[3 + it][i] += wrong;
    cnt.errflow[3 + it] += reg != wrong;
    cnt.mc4[3 + it] += wrong;
    cnt.rc_count[3 + it] += reg;
    if (wrong && it >= plan.itert - 2)
        record_wrong(cnt, plan, o, it, i);
}
// After all decisions of iteration it at row r: nonzero syndrome
// components, and after the last iteration wdist.
void count_iteration(counter_state& cnt, const window_state& win, const run_plan& plan, int it, int r);
// The running statistics block every ndkdd / 5 steps (wcp = 0).
void print_statistics(counter_state& cnt, const run_plan& plan, mtd::out_pair& o);
// After the last step of a complete run: err_dec, func and the "sum=" lines.
void finish_counters(counter_state& cnt, const run_plan& plan, mtd::out_pair& o);

} // namespace tilmar

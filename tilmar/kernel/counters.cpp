// Error counting: per-decision and per-iteration counters, the error-place
// ring with its distance histogram, the error lines, the running statistics
// block and the run result.
#include "tilmar/kernel/counters.h"

#include <cstring>

namespace tilmar {

// Zeroes the ring's places, their distances and the distance histogram; counters_start leaves
// these alone, so the histogram keeps adding up over every run until this is called again.
void clear_error_places(counter_state& cnt)
{
    std::memset(cnt.err_place, 0, sizeof cnt.err_place);
    std::memset(cnt.err_dist, 0, sizeof cnt.err_dist);
    std::memset(cnt.dist_hist, 0, sizeof cnt.dist_hist);
}

void counters_start(counter_state& cnt, int32_t itert)
{
    std::memset(cnt.mc4, 0, sizeof cnt.mc4);
    std::memset(cnt.mcis4, 0, sizeof cnt.mcis4);
    std::memset(cnt.mcpis4, 0, sizeof cnt.mcpis4);
    std::memset(cnt.ms4, 0, sizeof cnt.ms4);
    std::memset(cnt.rc_count, 0, sizeof cnt.rc_count);
    std::memset(cnt.errflow, 0, sizeof cnt.errflow);
    for (int r = 0; r < counter_size; ++r)
        for (int i = 0; i < 85; ++i)
            cnt.err_at[r][i] = 0;
    cnt.wdist = 0;
    // The last iteration's counters sit at entry 3 + (itert - 1); for example, itert = 4 gives 6.
    // last_errors reads mc4 at this entry.
    cnt.final_row = 2 + itert;
    // record_final_place adds one before it writes, so the first wrong final decision of a run
    // goes into slot 2.
    cnt.err_slot = 1;
    cnt.last_final_place = 0;
    cnt.last_prelim_place = 0;
}

void count_decision(counter_state& cnt, const window_state& win, const run_plan& plan, mtd::out_pair& o,
                    int it, int i, int r)
{
    // A decision is wrong when the received symbol differs from the sent one; its register counts
    // as set when it is not 0.
    count_decided(cnt, plan, o, it, i, win.recv_sym[r][i] != win.info_sym[r][i], win.diff_reg[r][i] != 0);
}

void record_wrong(counter_state& cnt, const run_plan& plan, mtd::out_pair& o, int it, int i)
{
    const bool last = it == plan.itert - 1;
    if (last) {
        // The place is the current send count minus nk plus the branch. For example, mc4[0] = 100,
        // nk = 2 and i = 1 give 99.
        record_final_place(cnt, cnt.mc4[0] - plan.nk + i);
        if (plan.error_lines) {
            const long q1 = static_cast<long>(cnt.mc4[0]) - cnt.last_final_place;
            out_con(o, "\n%d - branch, place=%ld  error-%ld  distance=%ld", i,
                    static_cast<long>(cnt.mc4[3 + it]), static_cast<long>(cnt.mc4[0]), q1);
            out_tr(o, "\n%d - branch,place=%ld  error-%ld  distance=%ld", i,
                   static_cast<long>(cnt.mc4[3 + it]), static_cast<long>(cnt.mc4[0]), q1);
            // This only moves forward when a line is printed, so each printed distance runs from
            // one error line to the next.
            cnt.last_final_place = cnt.mc4[0];
        }
    } else if (it == plan.itert - 2 && plan.error_lines) {
        const long q2 = static_cast<long>(cnt.mc4[0]) - cnt.last_prelim_place;
        // Preliminary places are shifted on by (length + 5) * nk. For example, length = 10, nk = 2
        // and mc4[0] = 100 give 130.
        const long at = (static_cast<long>(plan.length) + 5) * plan.nk + cnt.mc4[0];
        out_con(o, "\n%d -branch,place=%ld preliminary error-%ld   distance=%ld", i,
                static_cast<long>(cnt.mc4[3 + it]), at, q2);
        out_tr(o, "\n%d - branch,place=%ld preliminary error-%ld   distance=%ld", i,
               static_cast<long>(cnt.mc4[3 + it]), at, q2);
        cnt.last_prelim_place = cnt.mc4[0];
    }
}

void count_iteration(counter_state& cnt, const window_state& win, const run_plan& plan, int it, int r)
{
    int32_t s = 0;
    for (int j = 0; j < plan.nr; ++j)
        s += win.synd[r][j] != 0;
    cnt.ms4[3 + it] += s;
    if (it == plan.itert - 1) {
        int32_t w = 0;
        for (int i = 0; i < plan.nk; ++i)
            w += win.diff_reg[r][i] != 0;
        // wdist only adds up after the last iteration: the nonzero syndrome parts plus the nonzero
        // registers of row r.
        cnt.wdist += s + w;
    }
}

void print_statistics(counter_state& cnt, const run_plan& plan, mtd::out_pair& o)
{
    // A block prints only when error lines are on and at least stat_period steps have passed since
    // the last one; the gap then starts again from 0.
    if (cnt.stat_gap < plan.stat_period || !plan.error_lines)
        return;
    cnt.stat_gap = 0;
    const int n = plan.itert + 3;
    struct row {
        const int32_t* v;
        const char* label;
    };
    const row rows[4] = {{cnt.mc4, " - decoder errors"},
                         {cnt.mcis4, "-threshold inversions"},
                         {cnt.mcpis4, " - good decisions"},
                         {cnt.ms4, " - syndrom weights"}};
    for (const row& rw : rows) {
        out_con(o, "\n");
        // Prints entries 0 through itert + 3 of each counter.
        for (int x = 0; x <= n; ++x)
            out_con(o, " %ld", static_cast<long>(rw.v[x]));
        out_con(o, "%s", rw.label);
    }
    out_con(o, "\n ------------------------------------------");
}

void finish_counters(counter_state& cnt, const run_plan& plan, mtd::out_pair& o)
{
    // Needs final_row to have been set by counters_start for this run.
    cnt.err_dec = cnt.last_errors();
    cnt.func = plan.func_is_distance ? cnt.wdist : cnt.err_dec;
    out_con(o, "\n  sum=%d   p=%d  err_dec=%d ", cnt.func, plan.nnpp, cnt.err_dec);
    out_tr(o, "\n sum=%d   p=%d", cnt.func, plan.nnpp);
}

} // namespace tilmar

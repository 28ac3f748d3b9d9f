// Error counting: per-decision and per-iteration counters, the error-place
// ring with its distance histogram, the error lines, the running statistics
// block, the error limit and the run result.
#include "tilmar/kernel/kernel.h"
#include "tilmar/kernel/trace.h"
#include "tilmar/program.h"

namespace tilmar {

// Stops the run, with error_limit as its end, once the last iteration's error count mc4[itert + 2]
// passes errlim; a count equal to errlim still runs on. Returns whether it stopped.
bool check_error_limit(program& g)
{
    kernel_state& k = g.k;
    if (g.p.errlim < k.mc4[k.itert + 2]) {
        k.stop = true;
        k.end = run_end::error_limit;
        return true;
    }
    return false;
}

// A decision of iteration it on branch i in row r is wrong when the received symbol there differs
// from the information symbol; reg tells whether the difference register is nonzero.
void count_decision(program& g, int it, int i, int r)
{
    kernel_state& k = g.k;
    const bool wrong = k.recv_sym[r][i] != k.info_sym[r][i];
    const bool reg = k.diff_reg[r][i] != 0;
    const bool trace = g.p.nprqq > 0;
    if (wrong) {
        k.err_at[3 + it][i] += 1;
        if (trace)
            trace_wrong_decision(g, it, i, r);
    }
    // errflow counts decisions where the register's being nonzero disagrees with the symbol's
    // being wrong.
    if (reg != wrong)
        k.errflow[3 + it] += 1;
    if (wrong)
        k.mc4[3 + it] += 1;
    if (reg)
        k.rc_count[3 + it] += 1;
    // Called after mc4[3 + it] has grown, so the lines record_wrong writes show the count
    // including this error.
    if (wrong)
        record_wrong(g, it, i);
}

void record_wrong(program& g, int it, int i)
{
    kernel_state& k = g.k;
    const bool trace = g.p.nprqq > 0;
    const bool last = it == k.itert - 1;
    if (last) {
        if (trace)
            trace_final_error(g, it, i);
        // With mc4[0] = 100, nk = 2 and i = 1 the place is 99.
        const int32_t place = k.mc4[0] - k.nk + i;
        k.err_slot += 1;
        // The ring uses slots 1..999: slot 0 is never written, and slot 1's predecessor is slot
        // 999.
        if (k.err_slot >= 1000)
            k.err_slot = 1;
        k.err_place[k.err_slot] = place;
        const int32_t prev = k.err_slot == 1 ? k.err_place[999] : k.err_place[k.err_slot - 1];
        // Subtracted as unsigned so that a difference that wraps stays defined.
        const int32_t q = static_cast<int32_t>(static_cast<uint32_t>(place) -
                                               static_cast<uint32_t>(prev));
        k.err_dist[k.err_slot] = q;
        // Distances 1..999 go to their own bin and those from 2000 up to bin 1999; other distances
        // are not binned.
        if (q >= 1 && q <= 999)
            k.dist_hist[q] += 1;
        else if (q >= 2000)
            k.dist_hist[1999] += 1;
        if (g.p.wcp == 0) {
            // This distance runs from mc4[0] at the last printed final error, not from the ring's
            // places.
            const long q1 = static_cast<long>(k.mc4[0]) - k.last_final_place;
            out_con(g.out, "\n%d - branch, place=%ld  error-%ld  distance=%ld", i,
                    static_cast<long>(k.mc4[3 + it]), static_cast<long>(k.mc4[0]), q1);
            out_tr(g.out, "\n%d - branch,place=%ld  error-%ld  distance=%ld", i,
                   static_cast<long>(k.mc4[3 + it]), static_cast<long>(k.mc4[0]), q1);
            k.last_final_place = k.mc4[0];
        }
    } else if (it == k.itert - 2 && g.p.wcp == 0) {
        const long q2 = static_cast<long>(k.mc4[0]) - k.last_prelim_place;
        // With length 10, nk = 2 and mc4[0] = 100, at is 15 * 2 + 100 = 130.
        const long at = (static_cast<long>(g.c.length) + 5) * k.nk + k.mc4[0];
        out_con(g.out, "\n%d -branch,place=%ld preliminary error-%ld   distance=%ld", i,
                static_cast<long>(k.mc4[3 + it]), at, q2);
        out_tr(g.out, "\n%d - branch,place=%ld preliminary error-%ld   distance=%ld", i,
               static_cast<long>(k.mc4[3 + it]), at, q2);
        k.last_prelim_place = k.mc4[0];
    }
}

void count_iteration(program& g, int it, int r)
{
    kernel_state& k = g.k;
    int32_t s = 0;
    for (int j = 0; j < k.nr; ++j)
        s += k.synd[r][j] != 0;
    // s counts the nonzero syndrome components of row r.
    k.ms4[3 + it] += s;
    if (it == k.itert - 1) {
        int32_t w = 0;
        for (int i = 0; i < k.nk; ++i)
            w += k.diff_reg[r][i] != 0;
        // Only the last iteration adds to wdist, which finish_run takes as func when vardist is 0.
        k.wdist += s + w;
    }
}

void print_statistics(program& g)
{
    kernel_state& k = g.k;
    // A block only after ndkdd / 5 steps of stat_gap and only with wcp 0; the gap then restarts
    // from 0.
    if (k.stat_gap < g.p.ndkdd / 5 || g.p.wcp != 0)
        return;
    k.stat_gap = 0;
    const int n = k.itert + 3;
    struct row {
        const int32_t* v;
        const char* label;
    };
    const row rows[4] = {{k.mc4, " - decoder errors"},
                         {k.mcis4, "-threshold inversions"},
                         {k.mcpis4, " - good decisions"},
                         {k.ms4, " - syndrom weights"}};
    for (const row& rw : rows) {
        out_con(g.out, "\n");
        // Each counter row shows entries 0..itert + 3, so itert + 4 values: itert = 3 prints
        // seven.
        for (int x = 0; x <= n; ++x)
            out_con(g.out, " %ld", static_cast<long>(rw.v[x]));
        out_con(g.out, "%s", rw.label);
    }
    out_con(g.out, "\n ------------------------------------------");
}

void finish_run(program& g)
{
    kernel_state& k = g.k;
    // The last iteration's error count, the same counter check_error_limit compares against
    // errlim.
    k.err_dec = k.mc4[g.p.itert + 2];
    k.func = g.p.vardist == 0 ? k.wdist : k.err_dec;
    out_con(g.out, "\n  sum=%d   p=%d  err_dec=%d ", k.func, g.p.nnpp, k.err_dec);
    out_tr(g.out, "\n sum=%d   p=%d", k.func, g.p.nnpp);
}

} // namespace tilmar

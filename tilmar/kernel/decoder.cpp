// Syndrome formation and the multithreshold decoder: every iteration takes
// one weighted vote per information branch at its own decision delay and
// inverts the symbol when the winning nonzero value leads by more than the
// iteration's margin.
#include "tilmar/kernel/decoder.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/kernel/trace.h"
#include "tilmar/program.h"

namespace tilmar {

void form_syndrome(program& g)
{
    kernel_state& k = g.k;
    const int32_t t = k.t;
    for (int j = 0; j < k.nr; ++j) {
        uint32_t s = static_cast<uint32_t>(k.synd[t][j]);
        for (int i = 0; i < k.nk; ++i) {
            const int32_t n = k.tap_n[i][j];
            const int32_t* d = k.tap_d[i][j];
            for (int q = 0; q < n; ++q)
                s += static_cast<uint32_t>(k.recv_sym[t + d[q]][i]);
        }
        const int32_t v = static_cast<int32_t>((s + static_cast<uint32_t>(k.nq)) &
                                               static_cast<uint32_t>(k.qmask));
        k.synd[t][j] = v;
        if (v != 0)
            k.ms4[2] += 1;
    }
}

void collect_votes(kernel_state& k, int it, int i, int r)
{
    const int32_t D = k.it_delay[it];
    const int voters = k.it_voters[k.branch_class[i]][it];
    int32_t* votes = k.nvspr2c;
    votes[0] = k.diff_reg[r][i];
    int n = 0;
    for (int j = 0; j < voters; ++j) {
        const int32_t cnt = k.tap_n[i][j];
        const int32_t* d = k.tap_d[i][j];
        for (int q = 0; q < cnt; ++q)
            if (d[q] <= D) // the component r - d is formed (r - d >= t)
                votes[++n] = k.synd[r - d[q]][j];
    }
    k.njnn2 = n;
}

void tally_votes(kernel_state& k, int it)
{
    const int32_t* votes = k.nvspr2c;
    int32_t* val = k.vote_val;
    int64_t* cnt = k.vote_cnt;
    int entries = 1;
    val[0] = votes[0];
    cnt[0] = k.it_weight[it];
    for (int v = 1; v <= k.njnn2; ++v) {
        const int32_t x = votes[v];
        int e = 0;
        while (e < entries && val[e] != x)
            ++e;
        if (e < entries) {
            cnt[e] += 1;
        } else {
            val[entries] = x;
            cnt[entries] = 1;
            ++entries;
        }
    }
    k.vote_entries = entries;

    // winner: strictly greater count replaces, so ties go to the earlier entry
    int64_t best = -23;
    int32_t best_val = -43;
    int win = -1;
    for (int e = 0; e < entries; ++e)
        if (cnt[e] > best) {
            best = cnt[e];
            best_val = val[e];
            win = e;
        }
    int64_t second = -39;
    int32_t second_val = -78;
    for (int e = 0; e < entries; ++e)
        if (e != win && cnt[e] > second) {
            second = cnt[e];
            second_val = val[e];
        }
    k.nmaxgl = best;
    k.nvwalue = best_val;
    k.nmax2 = second;
    k.nvwalue2 = second_val;
}

bool inversion_due(const kernel_state& k, int it, int r)
{
    return k.nmaxgl - k.nmax2 > k.it_margin[it] && k.md2_pos[r] > 0 && k.nvwalue > 0;
}

void invert(kernel_state& k, int it, int i, int r)
{
    const int32_t D = k.it_delay[it];
    const int32_t h = k.nvwalue;
    const int32_t nq = k.nq;
    const int32_t mask = k.qmask;
    for (int j = 0; j < k.nr; ++j) {
        const int32_t cnt = k.tap_n[i][j];
        const int32_t* d = k.tap_d[i][j];
        for (int q = 0; q < cnt; ++q)
            if (d[q] <= D) {
                int32_t& s = k.synd[r - d[q]][j];
                s = (nq - h + s) & mask;
            }
    }
    k.diff_reg[r][i] = (k.diff_reg[r][i] - h + nq) & mask;
    k.recv_sym[r][i] = (nq - h + k.recv_sym[r][i]) & mask;
    if (k.recv_sym[r][i] == k.info_sym[r][i]) {
        k.mcpis4[3 + it] += 1;
        k.mcpis4[0] += 1;
    }
    k.mcis4[3 + it] += 1;
    k.mcis4[0] += 1;
}

void decode_step(program& g)
{
    kernel_state& k = g.k;
    mtd::out_pair& o = g.out;
    const bool trace = g.p.nprqq > 0;
    const bool progress = g.p.sprt == 2;
    for (int it = 0; it < k.itert; ++it) {
        if (progress) {
            out_con(o, "\n iter=%d   mc40=%d", it + 1, k.mc4[0]);
            out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  mc40=%d  -=-=-=---=- ", it + 1, k.mc4[0]);
        }
        poll_keyboard(g);
        if (k.stop)
            return;
        const int r = k.t + k.it_delay[it];
        for (int i = 0; i < k.nk; ++i) {
            if (progress)
                out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  curr K=%d  -=-=-=---=- ", it + 1, i);
            if (trace)
                trace_before_votes(g, it);
            collect_votes(k, it, i, r);
            if (trace) {
                for (int v = 0; v <= k.njnn2; ++v)
                    k.vote_copy[v] = k.nvspr2c[v];
                trace_votes(g, it, i);
            }
            tally_votes(k, it);
            k.last_vote_entries = k.vote_entries;
            if (trace) {
                trace_vote_table(g);
                trace_outcome(g, it, i);
            }
            if (inversion_due(k, it, r)) {
                if (trace)
                    trace_correction(g, it);
                invert(k, it, i, r);
                if (trace && k.recv_sym[r][i] != k.info_sym[r][i])
                    trace_wrong_inversion(g, it, i);
            }
            count_decision(g, it, i, r);
        }
        count_iteration(g, it, r);
    }
}

} // namespace tilmar

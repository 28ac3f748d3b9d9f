// The multithreshold decoder, reference form: every iteration takes one
// weighted vote per information branch at its own decision delay and
// inverts the symbol when the winning nonzero value leads by more than the
// iteration's margin; with the keyboard pause, the traces and the
// iteration lines.
#include "tilmar/kernel/decoder/shared.h"
#include "tilmar/kernel/trace.h"

#include <cstdint>

namespace tilmar {

// Fills nvspr2c with the branch's register value in slot 0, followed by one vote per tap of the
// first `voters` check branches whose delay does not exceed D. njnn2 ends as the number of votes
// after slot 0. Because decode_step passes r = t + D, every row read lies at or after t.
void collect_votes(decoder_state& dec, const window_state& win, const run_plan& plan, int it, int i, int r)
{
    const int32_t D = plan.it_delay[it];
    const int voters = plan.it_voters[plan.branch_class[i]][it];
    int32_t* votes = dec.nvspr2c;
    votes[0] = win.diff_reg[r][i];
    int n = 0;
    for (int j = 0; j < voters; ++j) {
        const int32_t taps = plan.tap_n[i][j];
        const int32_t* d = plan.tap_d[i][j];
        for (int q = 0; q < taps; ++q)
            if (d[q] <= D) // the component r - d is formed (r - d >= t)
                votes[++n] = win.synd[r - d[q]][j];
    }
    dec.njnn2 = n;
}

// Builds the table by a linear scan, keeping values in order of first appearance. The register's
// entry starts at it_weight[it] and each vote adds 1. For example, register 0, weight 2 and votes
// 0, 1, 1 give entries 0:3 and 1:2. settle_table then picks the winner and runner-up from these.
void tally_votes(decoder_state& dec, const run_plan& plan, int it)
{
    const int32_t* votes = dec.nvspr2c;
    int32_t* val = dec.vote_val;
    int64_t* counts = dec.vote_cnt;
    int entries = 1;
    val[0] = votes[0];
    counts[0] = plan.it_weight[it];
    for (int v = 1; v <= dec.njnn2; ++v) {
        const int32_t x = votes[v];
        int e = 0;
        while (e < entries && val[e] != x)
            ++e;
        if (e < entries) {
            counts[e] += 1;
        } else {
            val[entries] = x;
            counts[entries] = 1;
            ++entries;
        }
    }
    settle_table(dec, val, counts, entries);
}

// Three conditions must all hold: the winner's lead over the runner-up exceeds the margin, md2_pos
// of the row is positive, and the winning value is nonzero. When the table has one entry, nmax2
// keeps settle_table's start of -39, so a lone count of 5 leads by 44.
bool inversion_due(const decoder_state& dec, const window_state& win, const run_plan& plan, int it, int r)
{
    return dec.nmaxgl - dec.nmax2 > plan.it_margin[it] && win.md2_pos[r] > 0 && dec.nvwalue > 0;
}

// Subtracts the winning value h modulo the mask from the register, the received symbol and every
// syndrome component that branch i's taps within D reach. This covers all nr check branches, not
// only the voters. With nq 4, mask 3, h 3 and s 1, the result is (4 - 3 + 1) & 3 = 2.
void invert(const decoder_state& dec, window_state& win, counter_state& cnt, const run_plan& plan, int it, int i,
            int r)
{
    const int32_t D = plan.it_delay[it];
    const int32_t h = dec.nvwalue;
    const int32_t nq = plan.nq;
    const int32_t mask = plan.qmask;
    for (int j = 0; j < plan.nr; ++j) {
        const int32_t taps = plan.tap_n[i][j];
        const int32_t* d = plan.tap_d[i][j];
        for (int q = 0; q < taps; ++q)
            if (d[q] <= D) {
                int32_t& s = win.synd[r - d[q]][j];
                s = (nq - h + s) & mask;
            }
    }
    win.diff_reg[r][i] = (win.diff_reg[r][i] - h + nq) & mask;
    win.recv_sym[r][i] = (nq - h + win.recv_sym[r][i]) & mask;
    // The inversion counts as right only when the updated symbol equals the sent one.
    count_inversion(cnt, it, win.recv_sym[r][i] == win.info_sym[r][i]);
}

// Each iteration decides row t + D(it) branch by branch in order. An inversion changes the
// syndromes that later branches and iterations read. A stop found by the keyboard poll returns
// before that iteration decides any row.
void decode_step(const decoder_io& io)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    mtd::out_pair& o = io.o;
    const bool trace = plan.trace;
    const bool progress = plan.iteration_lines;
    const trace_view tv{dec, win, cnt, plan, o};
    for (int it = 0; it < plan.itert; ++it) {
        if (progress) {
            out_con(o, "\n iter=%d   mc40=%d", it + 1, cnt.mc4[0]);
            out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  mc40=%d  -=-=-=---=- ", it + 1, cnt.mc4[0]);
        }
        poll_keyboard(io.ctl, o);
        if (io.ctl.stop)
            return;
        const int r = win.t + plan.it_delay[it];
        for (int i = 0; i < plan.nk; ++i) {
            if (progress)
                out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  curr K=%d  -=-=-=---=- ", it + 1, i);
            if (trace)
                trace_before_votes(tv, it);
            collect_votes(dec, win, plan, it, i, r);
            if (trace) {
                // The trace reads the votes, slot 0 included, from vote_copy.
                for (int v = 0; v <= dec.njnn2; ++v)
                    dec.vote_copy[v] = dec.nvspr2c[v];
                trace_votes(tv, it, i);
            }
            tally_votes(dec, plan, it);
            // Holds the table size of the latest branch decided.
            dec.last_vote_entries = dec.vote_entries;
            if (trace) {
                trace_vote_table(tv);
                trace_outcome(tv, it, i);
            }
            if (inversion_due(dec, win, plan, it, r)) {
                if (trace)
                    trace_correction(tv, it);
                invert(dec, win, cnt, plan, it, i, r);
                // An inversion that leaves the symbol unequal to the sent one is traced separately
                // from a wrong decision.
                if (trace && win.recv_sym[r][i] != win.info_sym[r][i])
                    trace_wrong_inversion(tv, it, i);
            }
            if (trace && win.recv_sym[r][i] != win.info_sym[r][i]) {
                // the lines of a wrong decision come before its error line
                trace_wrong_decision(tv, it, i, r);
                if (it == plan.itert - 1)
                    trace_final_error(tv, it, i);
            }
            // Counted for every branch, whether or not it inverted.
            count_decision(cnt, win, plan, o, it, i, r);
        }
        count_iteration(cnt, win, plan, it, r);
    }
}


} // namespace tilmar

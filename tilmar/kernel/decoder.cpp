// The multithreshold decoder, reference and fast forms side by side.
// - Reference: every iteration takes one weighted vote per information
//   branch at its own decision delay and inverts the symbol when the
//   winning nonzero value leads by more than the iteration's margin.
// - Fast: a decision reads its votes through a plan of synd places (delay
//   and slot) formed at run start; over NQ = 2 it counts ones and zeros
//   instead of building the vote table, and settles winner and runner-up
//   arithmetically; where the lanes fit, all iterations of a step are
//   decided side by side (lanes.cpp).
#include "tilmar/kernel/decoder.h"
#include "tilmar/kernel/trace.h"

#include <cstdint>

namespace tilmar {

// ---- reference form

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
    dec.vote_entries = entries;

    // winner: strictly greater count replaces, so ties go to the earlier entry
    int64_t best = -23;
    int32_t best_val = -43;
    int winner = -1;
    for (int e = 0; e < entries; ++e)
        if (counts[e] > best) {
            best = counts[e];
            best_val = val[e];
            winner = e;
        }
    int64_t second = -39;
    int32_t second_val = -78;
    for (int e = 0; e < entries; ++e)
        if (e != winner && counts[e] > second) {
            second = counts[e];
            second_val = val[e];
        }
    dec.nmaxgl = best;
    dec.nvwalue = best_val;
    dec.nmax2 = second;
    dec.nvwalue2 = second_val;
}

bool inversion_due(const decoder_state& dec, const window_state& win, const run_plan& plan, int it, int r)
{
    return dec.nmaxgl - dec.nmax2 > plan.it_margin[it] && win.md2_pos[r] > 0 && dec.nvwalue > 0;
}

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
    if (win.recv_sym[r][i] == win.info_sym[r][i]) {
        cnt.mcpis4[3 + it] += 1;
        cnt.mcpis4[0] += 1;
    }
    cnt.mcis4[3 + it] += 1;
    cnt.mcis4[0] += 1;
}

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
                for (int v = 0; v <= dec.njnn2; ++v)
                    dec.vote_copy[v] = dec.nvspr2c[v];
                trace_votes(tv, it, i);
            }
            tally_votes(dec, plan, it);
            dec.last_vote_entries = dec.vote_entries;
            if (trace) {
                trace_vote_table(tv);
                trace_outcome(tv, it, i);
            }
            if (inversion_due(dec, win, plan, it, r)) {
                if (trace)
                    trace_correction(tv, it);
                invert(dec, win, cnt, plan, it, i, r);
                if (trace && win.recv_sym[r][i] != win.info_sym[r][i])
                    trace_wrong_inversion(tv, it, i);
            }
            if (trace && win.recv_sym[r][i] != win.info_sym[r][i]) {
                // the lines of a wrong decision come before its error line
                trace_wrong_decision(tv, it, i, r);
                if (it == plan.itert - 1)
                    trace_final_error(tv, it, i);
            }
            count_decision(cnt, win, plan, o, it, i, r);
        }
        count_iteration(cnt, win, plan, it, r);
    }
}

// ---- fast form

void form_decision_plan(decoder_state& dec, const run_plan& plan)
{
    dec.plan_ok = false;
    dec.lanes_ok = false;
    dec.plan_binary = plan.nq == 2;
    int32_t used = 0;
    for (int it = 0; it < plan.itert; ++it) {
        const int32_t D = plan.it_delay[it];
        for (int i = 0; i < plan.nk; ++i) {
            const int voters = plan.it_voters[plan.branch_class[i]][it];
            dec.plan_start[it][i] = used;
            for (int j = 0; j < plan.nr; ++j) {
                if (j == voters)
                    dec.plan_votes[it][i] = used - dec.plan_start[it][i];
                const int32_t taps = plan.tap_n[i][j];
                const int32_t* d = plan.tap_d[i][j];
                for (int q = 0; q < taps; ++q)
                    if (d[q] <= D) {
                        if (used == plan_pool_size)
                            return; // too many places: the reference form decides
                        dec.plan_d[used] = d[q];
                        dec.plan_j[used++] = j;
                    }
            }
            if (voters >= plan.nr)
                dec.plan_votes[it][i] = used - dec.plan_start[it][i];
            dec.plan_all[it][i] = used - dec.plan_start[it][i];
        }
    }
    dec.plan_ok = true;
    form_lane_plan(dec, plan);
}

bool fast_decisions_apply(const decoder_state& dec, const run_plan& plan)
{
    return dec.plan_ok && !plan.trace && !plan.iteration_lines;
}

int32_t wanted_row_period(const decoder_state& dec)
{
    return dec.lanes_ok && dec.lanes_even ? dec.lane_gap : 1;
}

namespace {

// Winner and runner-up of a vote table given by values in order of first
// appearance and their counts: a strictly greater count replaces, so ties
// go to the earlier entry; the start values are those of tally_votes.
inline void settle_table(decoder_state& dec, const int32_t* val, const int64_t* counts, int entries)
{
    int64_t best = -23;
    int32_t best_val = -43;
    int win = -1;
    for (int e = 0; e < entries; ++e)
        if (counts[e] > best) {
            best = counts[e];
            best_val = val[e];
            win = e;
        }
    int64_t second = -39;
    int32_t second_val = -78;
    for (int e = 0; e < entries; ++e)
        if (e != win && counts[e] > second) {
            second = counts[e];
            second_val = val[e];
        }
    dec.nmaxgl = best;
    dec.nvwalue = best_val;
    dec.nmax2 = second;
    dec.nvwalue2 = second_val;
    dec.vote_entries = entries;
}

// The window tables of a step as plain pointers, and the row order.
struct rows {
    int32_t* synd;
    int32_t* diff;
    int32_t* recv;
    const int32_t* info;
    int64_t stride;
    const int32_t* pos;
    // slot i of row r
    int64_t at(int32_t r, int32_t i) const { return pos[r] * stride + i; }
};

inline void count_inversion(counter_state& cnt, int it, bool right)
{
    if (right) {
        cnt.mcpis4[3 + it] += 1;
        cnt.mcpis4[0] += 1;
    }
    cnt.mcis4[3 + it] += 1;
    cnt.mcis4[0] += 1;
}

// The counters of a decision that count_decision keeps, as data instead of
// branches; a wrong symbol of the last two iterations goes on to
// record_wrong (error places and lines).
inline void count_fast(const decoder_io& io, int it, int i, bool wrong, bool reg)
{
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    cnt.err_at[3 + it][i] += wrong;
    cnt.errflow[3 + it] += reg != wrong;
    cnt.mc4[3 + it] += wrong;
    cnt.rc_count[3 + it] += reg;
    if (wrong && it >= plan.itert - 2)
        record_wrong(cnt, plan, io.o, it, i);
}

// Binary decision of symbol (r, i) at iteration it, for every weight w(k).
// The table has the register's value with count first = w(k) + the votes
// equal to it, and the other value with count other = the rest when that is
// not 0.  Ties go to the register's value (the first entry); the winner's
// scan starts at -23, the runner-up's at -39, so an entry at or below them
// does not count.  With h = 1 as winner and the margin at least 0:
//   register 1: first > -23 and first - (other, or -39 when other = 0) > margin,
//   register 0: other > 0 and other - max(first, -39) > margin
// (a lead above the margin also means that h beats the other entry), and
// the row was sent.  An inversion (h = 1) turns every value v into
// (2 - 1 + v) & 1 = v ^ 1.
inline int32_t decide_binary(const decoder_io& io, const rows& w, int it, int i, int r)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int n = dec.plan_votes[it][i];
    int32_t ones = 0;
    for (int x = 0; x < n; ++x)
        ones += w.synd[w.at(r - pd[x], pj[x])];
    const int64_t at = w.at(r, i);
    const int32_t reg = w.diff[at];
    const int32_t same = reg != 0 ? ones : n - ones;
    const int32_t other = n - same;
    const int64_t first = plan.it_weight[it] + same;
    const int64_t lead = reg != 0 ? first - (other != 0 ? other : -39)
                                  : other - (first > -39 ? first : -39);
    const bool one_wins = reg != 0 ? first > -23 : other != 0;
    const int32_t flip = one_wins & (lead > plan.it_margin[it]) & (win.md2_pos[r] > 0);
    const int all = dec.plan_all[it][i];
    for (int x = 0; x < all; ++x)
        w.synd[w.at(r - pd[x], pj[x])] ^= flip;
    const int32_t reg_after = reg ^ flip;
    w.diff[at] = reg_after;
    const int32_t sym = w.recv[at] ^ flip;
    w.recv[at] = sym;
    const bool wrong = sym != w.info[at];
    cnt.mcis4[3 + it] += flip;
    cnt.mcis4[0] += flip;
    cnt.mcpis4[3 + it] += flip & !wrong;
    cnt.mcpis4[0] += flip & !wrong;
    count_fast(io, it, i, wrong, reg_after != 0);
    return other != 0 ? 2 : 1;
}

// The inversion of symbol (r, i) by the winning value.
inline void invert_fast(const decoder_state& dec, counter_state& cnt, const run_plan& plan, const rows& w, int it,
                        int i, int r)
{
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int64_t at = w.at(r, i);
    const int32_t h = dec.nvwalue;
    const int32_t nq = plan.nq;
    const int32_t mask = plan.qmask;
    const int all = dec.plan_all[it][i];
    for (int x = 0; x < all; ++x) {
        int32_t& s = w.synd[w.at(r - pd[x], pj[x])];
        s = (nq - h + s) & mask;
    }
    w.diff[at] = (w.diff[at] - h + nq) & mask;
    w.recv[at] = (nq - h + w.recv[at]) & mask;
    count_inversion(cnt, it, w.recv[at] == w.info[at]);
}

// Decision over any alphabet: the votes through the plan, the vote table
// built by value (alphabets up to 64 symbols) or by scanning (larger ones).
inline int32_t decide_general(const decoder_io& io, const rows& w, int it, int i, int r)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int n = dec.plan_votes[it][i];
    const int64_t at = w.at(r, i);
    int32_t* votes = dec.nvspr2c;
    votes[0] = w.diff[at];
    for (int x = 0; x < n; ++x)
        votes[x + 1] = w.synd[w.at(r - pd[x], pj[x])];
    dec.njnn2 = n;
    if (plan.nq <= 64) {
        // entry of every value seen so far, in order of first appearance
        int8_t entry_of[64];
        uint64_t seen = 1ull << votes[0];
        entry_of[votes[0]] = 0;
        int32_t* val = dec.vote_val;
        int64_t* counts = dec.vote_cnt;
        val[0] = votes[0];
        counts[0] = plan.it_weight[it];
        int entries = 1;
        for (int x = 1; x <= n; ++x) {
            const int32_t v = votes[x];
            const uint64_t bit = 1ull << v;
            if (seen & bit) {
                counts[entry_of[v]] += 1;
            } else {
                seen |= bit;
                entry_of[v] = static_cast<int8_t>(entries);
                val[entries] = v;
                counts[entries] = 1;
                ++entries;
            }
        }
        settle_table(dec, val, counts, entries);
    } else {
        tally_votes(dec, plan, it);
    }
    if (dec.nmaxgl - dec.nmax2 > plan.it_margin[it] && win.md2_pos[r] > 0 && dec.nvwalue > 0)
        invert_fast(dec, cnt, plan, w, it, i, r);
    const bool wrong = w.recv[at] != w.info[at];
    count_fast(io, it, i, wrong, w.diff[at] != 0);
    return dec.vote_entries;
}

} // namespace

void decode_step_fast(const decoder_io& io)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    control_state& ctl = io.ctl;
    // all iterations side by side, also when the keyboard test of this
    // step finds no key (then it only restarts the count of iterations)
    if (dec.lanes != nullptr) {
        const bool test = ctl.poll_count + plan.itert > 1000;
        if (!test || !key_waiting(ctl)) {
            dec.lanes(io);
            if (test)
                ctl.poll_count -= 1001; // restarted at 0 by the 1001st iteration
            return;
        }
    }
    const rows w{win.synd.cell, win.diff_reg.cell, win.recv_sym.cell, win.info_sym.cell, win.synd.stride,
                 win.row_pos};
    const int nk = plan.nk, nr = plan.nr;
    int32_t entries = dec.last_vote_entries;
    for (int it = 0; it < plan.itert; ++it) {
        // the keyboard test of every 1001st iteration
        if (ctl.poll_count < 1000) {
            ctl.poll_count += 1;
        } else {
            poll_keyboard(ctl, io.o);
            if (ctl.stop) {
                dec.last_vote_entries = entries;
                return;
            }
        }
        const int r = win.t + plan.it_delay[it];
        const int64_t row = w.at(r, 0);
        const bool count = dec.plan_binary;
        for (int i = 0; i < nk; ++i)
            entries = count ? decide_binary(io, w, it, i, r) : decide_general(io, w, it, i, r);
        // as count_iteration
        int32_t s = 0;
        for (int j = 0; j < nr; ++j)
            s += w.synd[row + j] != 0;
        cnt.ms4[3 + it] += s;
        if (it == plan.itert - 1) {
            int32_t z = 0;
            for (int i = 0; i < nk; ++i)
                z += w.diff[row + i] != 0;
            cnt.wdist += s + z;
        }
    }
    dec.last_vote_entries = entries;
}

} // namespace tilmar

// The multithreshold decoder, fast form: a decision reads its votes
// through a plan of synd places (delay and slot) formed at run start; over
// NQ = 2 it counts ones and zeros instead of building the vote table, and
// settles winner and runner-up arithmetically.  Where the lanes fit
// (lanes.cpp, lanes_table.cpp), all iterations of a step are decided side
// by side.
#include "tilmar/kernel/decoder/shared.h"

#include <cstdint>

namespace tilmar {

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
    count_decided(io.cnt, io.plan, io.o, it, i, wrong, reg_after != 0);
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
    if (inversion_due(dec, win, plan, it, r))
        invert_fast(dec, cnt, plan, w, it, i, r);
    const bool wrong = w.recv[at] != w.info[at];
    count_decided(io.cnt, io.plan, io.o, it, i, wrong, w.diff[at] != 0);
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
    dec.mirror_r0 = INT32_MIN; // the decisions below change synd behind the lanes' mirror
    const rows w{win.synd.cell, win.diff_reg.cell, win.recv_sym.cell, win.info_sym.cell, win.synd.stride,
                 win.row_pos};
    const int nk = plan.nk;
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
        const bool count = dec.plan_binary;
        for (int i = 0; i < nk; ++i)
            entries = count ? decide_binary(io, w, it, i, r) : decide_general(io, w, it, i, r);
        count_iteration(cnt, win, plan, it, r);
    }
    dec.last_vote_entries = entries;
}

} // namespace tilmar

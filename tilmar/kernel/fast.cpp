// Fast forms of the kernel stages.  Each gives exactly the results of its
// reference form (window, counters, texts, generator states):
// - the channel and the information source take their words from buffered
//   draws of the generators (same words, same order);
// - a decision reads its votes through a plan of synd places (delay and
//   slot) formed at run start; over NQ = 2 it counts ones and zeros instead
//   of building the vote table, and settles winner and runner-up
//   arithmetically.
#include "tilmar/kernel/decoder.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/program.h"

#include <cstdint>

namespace tilmar {

void settle_draws(program& g)
{
    kernel_state& k = g.k;
    if (!k.draws_live)
        return;
    g.gens.noise_gen = mtd::draws_state(k.noise_draws);
    g.gens.info_gen = mtd::draws_state(k.info_draws);
    k.draws_live = false;
}

void form_decision_plan(kernel_state& k)
{
    // the code's taps by check branch, for the encoder and the syndrome
    int32_t places = 0;
    for (int j = 0; j < k.nr; ++j) {
        k.code_start[j] = places;
        for (int i = 0; i < k.nk; ++i)
            for (int q = 0; q < k.tap_n[i][j]; ++q) {
                k.code_d[places] = k.tap_d[i][j][q];
                k.code_i[places++] = i;
            }
        k.code_len[j] = places - k.code_start[j];
    }

    k.plan_ok = false;
    k.lanes_ok = false;
    k.plan_binary = k.nq == 2;
    int32_t used = 0;
    for (int it = 0; it < k.itert; ++it) {
        const int32_t D = k.it_delay[it];
        for (int i = 0; i < k.nk; ++i) {
            const int voters = k.it_voters[k.branch_class[i]][it];
            k.plan_start[it][i] = used;
            for (int j = 0; j < k.nr; ++j) {
                if (j == voters)
                    k.plan_votes[it][i] = used - k.plan_start[it][i];
                const int32_t cnt = k.tap_n[i][j];
                const int32_t* d = k.tap_d[i][j];
                for (int q = 0; q < cnt; ++q)
                    if (d[q] <= D) {
                        if (used == plan_pool_size)
                            return; // too many places: the reference form decides
                        k.plan_d[used] = d[q];
                        k.plan_j[used++] = j;
                    }
            }
            if (voters >= k.nr)
                k.plan_votes[it][i] = used - k.plan_start[it][i];
            k.plan_all[it][i] = used - k.plan_start[it][i];
        }
    }
    k.plan_ok = true;
    form_lane_plan(k);
}

void encode_fast(program& g)
{
    kernel_state& k = g.k;
    const int64_t S = k.synd.stride;
    const int32_t* pos = k.row_pos + k.t; // rows t + d
    const int32_t* info = k.info_sym.cell;
    int32_t* par = k.par_sum[k.t];
    int32_t* sy = k.synd[k.t];
    const uint32_t mask = static_cast<uint32_t>(k.qmask);
    for (int j = 0; j < k.nr; ++j) {
        const int32_t* d = k.code_d + k.code_start[j];
        const int32_t* i = k.code_i + k.code_start[j];
        uint32_t s = 0;
        for (int x = 0; x < k.code_len[j]; ++x)
            s += static_cast<uint32_t>(info[pos[d[x]] * S + i[x]]);
        const int32_t ps = static_cast<int32_t>(s & mask);
        par[j] = ps;
        sy[j] = k.nq - ps;
    }
}

void form_syndrome_fast(program& g)
{
    kernel_state& k = g.k;
    const int64_t S = k.synd.stride;
    const int32_t* pos = k.row_pos + k.t; // rows t + d
    const int32_t* recv = k.recv_sym.cell;
    int32_t* sy = k.synd[k.t];
    const uint32_t nq = static_cast<uint32_t>(k.nq), mask = static_cast<uint32_t>(k.qmask);
    int32_t nonzero = 0;
    for (int j = 0; j < k.nr; ++j) {
        const int32_t* d = k.code_d + k.code_start[j];
        const int32_t* i = k.code_i + k.code_start[j];
        uint32_t s = static_cast<uint32_t>(sy[j]);
        for (int x = 0; x < k.code_len[j]; ++x)
            s += static_cast<uint32_t>(recv[pos[d[x]] * S + i[x]]);
        const int32_t v = static_cast<int32_t>((s + nq) & mask);
        sy[j] = v;
        nonzero += v != 0;
    }
    k.ms4[2] += nonzero;
}

namespace {

// Winner and runner-up of a vote table given by values in order of first
// appearance and their counts: a strictly greater count replaces, so ties
// go to the earlier entry; the start values are those of tally_votes.
inline void settle_table(kernel_state& k, const int32_t* val, const int64_t* cnt, int entries)
{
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
    k.vote_entries = entries;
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

inline void count_inversion(kernel_state& k, int it, bool right)
{
    if (right) {
        k.mcpis4[3 + it] += 1;
        k.mcpis4[0] += 1;
    }
    k.mcis4[3 + it] += 1;
    k.mcis4[0] += 1;
}

// The counters of a decision that count_decision keeps, as data instead of
// branches; a wrong symbol of the last two iterations goes on to
// record_wrong (error places and lines).
inline void count_fast(program& g, int it, int i, bool wrong, bool reg)
{
    kernel_state& k = g.k;
    k.err_at[3 + it][i] += wrong;
    k.errflow[3 + it] += reg != wrong;
    k.mc4[3 + it] += wrong;
    k.rc_count[3 + it] += reg;
    if (wrong && it >= k.itert - 2)
        record_wrong(g, it, i);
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
inline int32_t decide_binary(program& g, const rows& w, int it, int i, int r)
{
    kernel_state& k = g.k;
    const int32_t* pd = k.plan_d + k.plan_start[it][i];
    const int32_t* pj = k.plan_j + k.plan_start[it][i];
    const int n = k.plan_votes[it][i];
    int32_t ones = 0;
    for (int x = 0; x < n; ++x)
        ones += w.synd[w.at(r - pd[x], pj[x])];
    const int64_t at = w.at(r, i);
    const int32_t reg = w.diff[at];
    const int32_t same = reg != 0 ? ones : n - ones;
    const int32_t other = n - same;
    const int64_t first = k.it_weight[it] + same;
    const int64_t lead = reg != 0 ? first - (other != 0 ? other : -39)
                                  : other - (first > -39 ? first : -39);
    const bool one_wins = reg != 0 ? first > -23 : other != 0;
    const int32_t flip = one_wins & (lead > k.it_margin[it]) & (k.md2_pos[r] > 0);
    const int all = k.plan_all[it][i];
    for (int x = 0; x < all; ++x)
        w.synd[w.at(r - pd[x], pj[x])] ^= flip;
    const int32_t reg_after = reg ^ flip;
    w.diff[at] = reg_after;
    const int32_t sym = w.recv[at] ^ flip;
    w.recv[at] = sym;
    const bool wrong = sym != w.info[at];
    k.mcis4[3 + it] += flip;
    k.mcis4[0] += flip;
    k.mcpis4[3 + it] += flip & !wrong;
    k.mcpis4[0] += flip & !wrong;
    count_fast(g, it, i, wrong, reg_after != 0);
    return other != 0 ? 2 : 1;
}

// The inversion of symbol (r, i) by the winning value.
inline void invert_fast(kernel_state& k, const rows& w, int it, int i, int r)
{
    const int32_t* pd = k.plan_d + k.plan_start[it][i];
    const int32_t* pj = k.plan_j + k.plan_start[it][i];
    const int64_t at = w.at(r, i);
    const int32_t h = k.nvwalue;
    const int32_t nq = k.nq;
    const int32_t mask = k.qmask;
    const int all = k.plan_all[it][i];
    for (int x = 0; x < all; ++x) {
        int32_t& s = w.synd[w.at(r - pd[x], pj[x])];
        s = (nq - h + s) & mask;
    }
    w.diff[at] = (w.diff[at] - h + nq) & mask;
    w.recv[at] = (nq - h + w.recv[at]) & mask;
    count_inversion(k, it, w.recv[at] == w.info[at]);
}

// Decision over any alphabet: the votes through the plan, the vote table
// built by value (alphabets up to 64 symbols) or by scanning (larger ones).
inline int32_t decide_general(program& g, const rows& w, int it, int i, int r)
{
    kernel_state& k = g.k;
    const int32_t* pd = k.plan_d + k.plan_start[it][i];
    const int32_t* pj = k.plan_j + k.plan_start[it][i];
    const int n = k.plan_votes[it][i];
    const int64_t at = w.at(r, i);
    int32_t* votes = k.nvspr2c;
    votes[0] = w.diff[at];
    for (int x = 0; x < n; ++x)
        votes[x + 1] = w.synd[w.at(r - pd[x], pj[x])];
    k.njnn2 = n;
    if (k.nq <= 64) {
        // entry of every value seen so far, in order of first appearance
        int8_t entry_of[64];
        uint64_t seen = 1ull << votes[0];
        entry_of[votes[0]] = 0;
        int32_t* val = k.vote_val;
        int64_t* cnt = k.vote_cnt;
        val[0] = votes[0];
        cnt[0] = k.it_weight[it];
        int entries = 1;
        for (int x = 1; x <= n; ++x) {
            const int32_t v = votes[x];
            const uint64_t bit = 1ull << v;
            if (seen & bit) {
                cnt[entry_of[v]] += 1;
            } else {
                seen |= bit;
                entry_of[v] = static_cast<int8_t>(entries);
                val[entries] = v;
                cnt[entries] = 1;
                ++entries;
            }
        }
        settle_table(k, val, cnt, entries);
    } else {
        tally_votes(k, it);
    }
    if (k.nmaxgl - k.nmax2 > k.it_margin[it] && k.md2_pos[r] > 0 && k.nvwalue > 0)
        invert_fast(k, w, it, i, r);
    const bool wrong = w.recv[at] != w.info[at];
    count_fast(g, it, i, wrong, w.diff[at] != 0);
    return k.vote_entries;
}

} // namespace

void decode_step_fast(program& g)
{
    kernel_state& k = g.k;
    if (!k.plan_ok || g.p.nprqq > 0 || g.p.sprt == 2) {
        decode_step(g);
        return;
    }
    // all iterations side by side, also when the keyboard test of this
    // step finds no key (then it only restarts the count of iterations)
    if (k.lanes_ok) {
        const bool test = k.poll_count + k.itert > 1000;
        if ((!test || !key_waiting(k)) && decide_lanes(g)) {
            if (test)
                k.poll_count -= 1001; // restarted at 0 by the 1001st iteration
            return;
        }
    }
    const rows w{k.synd.cell, k.diff_reg.cell, k.recv_sym.cell, k.info_sym.cell, k.synd.stride,
                 k.row_pos};
    const int nk = k.nk, nr = k.nr;
    int32_t entries = k.last_vote_entries;
    for (int it = 0; it < k.itert; ++it) {
        // the keyboard test of every 1001st iteration
        if (k.poll_count < 1000) {
            k.poll_count += 1;
        } else {
            poll_keyboard(g);
            if (k.stop) {
                k.last_vote_entries = entries;
                return;
            }
        }
        const int r = k.t + k.it_delay[it];
        const int64_t row = w.at(r, 0);
        const bool count = k.plan_binary;
        for (int i = 0; i < nk; ++i)
            entries = count ? decide_binary(g, w, it, i, r) : decide_general(g, w, it, i, r);
        // as count_iteration
        int32_t s = 0;
        for (int j = 0; j < nr; ++j)
            s += w.synd[row + j] != 0;
        k.ms4[3 + it] += s;
        if (it == k.itert - 1) {
            int32_t z = 0;
            for (int i = 0; i < nk; ++i)
                z += w.diff[row + i] != 0;
            k.wdist += s + z;
        }
    }
    k.last_vote_entries = entries;
}

} // namespace tilmar

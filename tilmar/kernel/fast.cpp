// Fast forms of the kernel stages.  Each gives exactly the results of its
// reference form (window, counters, texts, generator states):
// - the channel and the information source take their words from buffered
//   draws of the generators (same words, same order);
// - a decision reads its votes through a plan of synd offsets formed at run
//   start; over NQ = 2 it counts ones and zeros instead of building the vote
//   table, and settles winner and runner-up arithmetically.
#include "tilmar/kernel/decoder.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/program.h"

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
    k.plan_ok = false;
    k.plan_binary = k.nq == 2;
    int32_t used = 0;
    for (int it = 0; it < k.itert; ++it) {
        k.it_count_ok[it] = k.it_weight[it] >= -22;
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
                        k.plan_off[used++] = j - d[q] * k.synd.stride;
                    }
            }
            if (voters >= k.nr)
                k.plan_votes[it][i] = used - k.plan_start[it][i];
            k.plan_all[it][i] = used - k.plan_start[it][i];
        }
    }
    k.plan_ok = true;
}

namespace {

// Binary decision of symbol (r, i) at iteration it: the register's value
// counts w(k) plus the votes equal to it; the other value the rest.  Ties go
// to the register's value (the table's first entry); with no other value
// the runner-up is the table's start value -39.
inline void decide_binary(kernel_state& k, int it, int i, int r)
{
    const int32_t* off = k.plan_off + k.plan_start[it][i];
    const int n = k.plan_votes[it][i];
    int32_t* sy = k.synd[r];
    int32_t ones = 0;
    for (int x = 0; x < n; ++x)
        ones += sy[off[x]];
    const int32_t reg = k.diff_reg[r][i];
    const int32_t same = reg != 0 ? ones : n - ones;
    const int32_t other = n - same;
    const int64_t first = k.it_weight[it] + same;
    if (other == 0) {
        k.nmaxgl = first;
        k.nvwalue = reg;
        k.nmax2 = -39;
        k.nvwalue2 = -78;
        k.vote_entries = 1;
    } else {
        k.vote_entries = 2;
        if (other > first) {
            k.nmaxgl = other;
            k.nvwalue = 1 - reg;
            k.nmax2 = first;
            k.nvwalue2 = reg;
        } else {
            k.nmaxgl = first;
            k.nvwalue = reg;
            k.nmax2 = other;
            k.nvwalue2 = 1 - reg;
        }
    }
    k.njnn2 = n;
    if (!inversion_due(k, it, r))
        return;
    // h = 1: every value v becomes (2 - 1 + v) & 1 = v ^ 1
    const int all = k.plan_all[it][i];
    for (int x = 0; x < all; ++x)
        sy[off[x]] ^= 1;
    k.diff_reg[r][i] ^= 1;
    k.recv_sym[r][i] ^= 1;
    if (k.recv_sym[r][i] == k.info_sym[r][i]) {
        k.mcpis4[3 + it] += 1;
        k.mcpis4[0] += 1;
    }
    k.mcis4[3 + it] += 1;
    k.mcis4[0] += 1;
}

// Any alphabet: the votes through the plan, then the reference vote table.
inline void decide_general(kernel_state& k, int it, int i, int r)
{
    const int32_t* off = k.plan_off + k.plan_start[it][i];
    const int n = k.plan_votes[it][i];
    int32_t* sy = k.synd[r];
    int32_t* votes = k.nvspr2c;
    votes[0] = k.diff_reg[r][i];
    for (int x = 0; x < n; ++x)
        votes[x + 1] = sy[off[x]];
    k.njnn2 = n;
    tally_votes(k, it);
    if (!inversion_due(k, it, r))
        return;
    const int32_t h = k.nvwalue;
    const int32_t nq = k.nq;
    const int32_t mask = k.qmask;
    const int all = k.plan_all[it][i];
    for (int x = 0; x < all; ++x) {
        int32_t& s = sy[off[x]];
        s = (nq - h + s) & mask;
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

} // namespace

void decode_step_fast(program& g)
{
    kernel_state& k = g.k;
    if (!k.plan_ok || g.p.nprqq > 0 || g.p.sprt == 2) {
        decode_step(g);
        return;
    }
    for (int it = 0; it < k.itert; ++it) {
        poll_keyboard(g);
        if (k.stop)
            return;
        const int r = k.t + k.it_delay[it];
        const bool count = k.plan_binary && k.it_count_ok[it];
        for (int i = 0; i < k.nk; ++i) {
            if (count)
                decide_binary(k, it, i, r);
            else
                decide_general(k, it, i, r);
            k.last_vote_entries = k.vote_entries;
            count_decision(g, it, i, r);
        }
        count_iteration(g, it, r);
    }
}

} // namespace tilmar

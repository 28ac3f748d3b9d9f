// Register trace of the decoder: the registers around every decided symbol,
// its votes, the vote table and the outcome, written to the transcript.
#include "tilmar/kernel/trace.h"

namespace tilmar {

namespace {

void values(mtd::out_pair& o, const char* fmt, const int32_t* v, int from, int to)
{
    for (int x = from; x <= to; ++x)
        out_tr(o, fmt, v[x]);
}

// rows t..t+51 of one slot of a window table
void register_row(program& g, const window_table& table, int slot)
{
    for (int d = 0; d <= 51; ++d)
        out_tr(g.out, "%3d", table[g.k.t + d][slot]);
}

} // namespace

void trace_before_votes(program& g, int it)
{
    const int32_t* kdp = g.dp.kdp;
    out_tr(g.out,
           "\n  -=- nmaxgl=%d    n88=%d    kdp[n88]=%d  -XX- n88+200=%d, kdp[n88+200]=%d  ",
           static_cast<int>(g.k.it_weight[it]), it, kdp[it], it + 200, kdp[200 + it]);
}

void trace_votes(program& g, int it, int i)
{
    kernel_state& k = g.k;
    mtd::out_pair& o = g.out;
    const int m = k.mc4[0];
    out_tr(o, "\n\n QQ  1--nnpp=%d --  decoder before  mc40=%d   nk=%d  n88=%d   ---", g.p.nnpp,
           m, i, it);
    out_tr(o, "\n\n QQ -2=-  njnn2 =%d  -=-nvspr2c[0]=%d -=- ==>\n -> ", k.njnn2, k.vote_copy[0]);
    values(o, "%3d", k.vote_copy, 0, k.njnn2);
    out_tr(o, "  ||X-=- k=%d  n88=%d mc4[0]=%d - Q-checks", i, it, m);
    out_tr(o, "\n nn   ");
    for (int d = 0; d <= 51; ++d)
        out_tr(o, "%3d", d);
    out_tr(o, "\n d0   ");
    register_row(g, k.diff_reg, 0);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-rc", 0, it, m);
    out_tr(o, "\n d1   ");
    register_row(g, k.diff_reg, 1);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-rc", 1, it, m);
    out_tr(o, "\n i0   ");
    register_row(g, k.recv_sym, 0);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-inf", 0, it, m);
    out_tr(o, "\n i1   ");
    register_row(g, k.recv_sym, 1);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-inf", 1, it, m);
    out_tr(o, "\n  v0  ");
    register_row(g, k.synd, 0);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-checks", 0, it, m);
    out_tr(o, "\n  v1  ");
    register_row(g, k.synd, 1);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-checks", 1, it, m);
    out_tr(o, "\n\n   QQ -zzs=-  njnn2 =%d  -=-nvspr=%d -=-  ==>", k.njnn2, k.nvspr2c[0]);
    values(o, "%3d", k.vote_copy, 0, k.njnn2);
    out_tr(o, "  -=- k=%d  n88=%d mc4[0]=%d - Q-checks", i, it, m);
}

void trace_vote_table(program& g)
{
    kernel_state& k = g.k;
    out_tr(g.out, "\n nn  quantity   ");
    for (int e = 0; e < k.vote_entries; ++e)
        out_tr(g.out, "%3d", static_cast<int>(k.vote_cnt[e]));
    out_tr(g.out, "\n xx  values   ");
    values(g.out, "%3d", k.vote_val, 0, k.vote_entries - 1);
}

void trace_outcome(program& g, int it, int i)
{
    kernel_state& k = g.k;
    mtd::out_pair& o = g.out;
    const int m = k.mc4[0];
    out_tr(o, "\n nn  number -  nmaxgl=%d      nmax2=%d ", static_cast<int>(k.nmaxgl),
           static_cast<int>(k.nmax2));
    out_tr(o, "\n ss  values - nvwalue=%d      nvwalue2=%d ", k.nvwalue, k.nvwalue2);
    out_tr(o, "\n\n  +++++ QQ ready -  results=%d ==>", k.njnn2);
    values(o, "%3d", k.nvspr2c, 1, k.njnn2);
    out_tr(o, "    - k=%d n88=>%d mc4[0]=%d - Q-checks", i, it, m);
    out_tr(o, "\n   T==> results   nmaxgl=%d    nmax2=%d nvwalue=%d    nprg=%d  ",
           static_cast<int>(k.nmaxgl), static_cast<int>(k.nmax2), k.nvwalue, k.it_margin[it]);
    if (k.nvwalue > 0)
        out_tr(o, "\n   -=err-cor=-++++++++++++++++++++++++++++++++++++  ");
    out_tr(o, "\n\n  +++++++++ curr mc4 befor corr====");
    values(o, " %d", k.mc4, 0, 9);
}

void trace_correction(program& g, int it)
{
    kernel_state& k = g.k;
    out_tr(g.out, "\n\n   ===corr====   nmaxgl=%d  nmax2=%d   nprg=%d  mc4[0]=%d",
           static_cast<int>(k.nmaxgl), static_cast<int>(k.nmax2), k.it_margin[it], k.mc4[0]);
}

namespace {

// The checks before and after, and the result line, of a wrong decision;
// tail is the text after each list of values.
void checks_and_results(program& g, int it, int i, const char* tail)
{
    kernel_state& k = g.k;
    mtd::out_pair& o = g.out;
    out_tr(o, "\n   QQ  njnn2-checksin decoder=%d ==>", k.njnn2);
    values(o, "%5d", k.vote_copy, 1, k.njnn2);
    out_tr(o, tail, i, it, k.mc4[0]);
    out_tr(o, "\n  +++++ QQ ready -  results=%d ==>", k.njnn2);
    values(o, "%5d", k.nvspr2c, 1, k.njnn2);
    out_tr(o, tail, i, it, k.mc4[0]);
    out_tr(o, "\n   T==> results   nmaxgl=%d    nmax2=%d nvwalue=%d    nprg=%d   nnpp=%d  ",
           static_cast<int>(k.nmaxgl), static_cast<int>(k.nmax2), k.nvwalue, k.it_margin[it],
           g.p.nnpp);
}

} // namespace

void trace_wrong_inversion(program& g, int it, int i)
{
    out_tr(g.out, "\n\n  ===================================================");
    out_tr(g.out,
           "\n   control-err-result-change - iter+1=%d   -++     nvwalue=%d +++  nnpp=%d  +++++  ",
           it + 1, g.k.nvwalue, g.p.nnpp);
    checks_and_results(g, it, i, "    k=%d n88 = %d mc4[0]=%d - Q-checks");
}

void trace_wrong_decision(program& g, int it, int i, int r)
{
    kernel_state& k = g.k;
    out_tr(g.out, "\n\n   QQ -=1=-=-=-==-=-> i=%d   n3=%d   inf=%d  mc4[0]=%d  \n", it, i,
           k.recv_sym[r][i], k.mc4[0]);
    values(g.out, "%5d", k.vote_copy, 0, k.njnn2);
}

void trace_final_error(program& g, int it, int i)
{
    out_tr(g.out, "\n\n   --err-check-total-++++++++++++++++++++++++++++++++++++  ");
    checks_and_results(g, it, i, " k=%d  n88=%d mc4[0]=%d - Q-checks");
}

} // namespace tilmar

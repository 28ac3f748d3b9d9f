// Register trace of the decoder: the registers around every decided symbol,
// its votes, the vote table and the outcome, written to the transcript.
#include "tilmar/kernel/trace.h"
#include "tilmar/kernel/param_vector.h"

namespace tilmar {

namespace {

// Writes v[from] through v[to], the last index included: callers pass njnn2 or vote_entries - 1 as
// to.
void values(mtd::out_pair& o, const char* fmt, const int32_t* v, int from, int to)
{
    for (int x = from; x <= to; ++x)
        out_tr(o, fmt, v[x]);
}

// rows t..t+51 of one slot of a window table
void register_row(const trace_view& v, const window_table& table, int slot)
{
    // trace_rows + 1 cells, rows t through t + trace_rows of the given slot.
    for (int d = 0; d <= trace_rows; ++d)
        out_tr(v.o, "%3d", table[v.win.t + d][slot]);
}

} // namespace

// Arguments in format order: w(k) under nmaxgl, k under n88, w(k) - 1 under kdp[n88], then the
// margin's kdp index and its entry.
void trace_before_votes(const trace_view& v, int it)
{
    // w(k), the kdp entry of the weight (w(k) - 1) and that of the margin
    out_tr(v.o,
           "\n  -=- nmaxgl=%d    n88=%d    kdp[n88]=%d  -XX- n88+200=%d, kdp[n88+200]=%d  ",
           static_cast<int>(v.plan.it_weight[it]), it, static_cast<int>(v.plan.it_weight[it] - 1),
           kdp_layout::margin_at(it), v.plan.it_margin_entry[it]);
}

// The register rows show slots 0 and 1 of each table whatever i is, and each line closes with m,
// the value of mc4[0].
void trace_votes(const trace_view& v, int it, int i)
{
    mtd::out_pair& o = v.o;
    const int m = v.cnt.mc4[0];
    // i is printed under the label nk and it under n88.
    out_tr(o, "\n\n QQ  1--nnpp=%d --  decoder before  mc40=%d   nk=%d  n88=%d   ---", v.plan.nnpp,
           m, i, it);
    out_tr(o, "\n\n QQ -2=-  njnn2 =%d  -=-nvspr2c[0]=%d -=- ==>\n -> ", v.dec.njnn2, v.dec.vote_copy[0]);
    values(o, "%3d", v.dec.vote_copy, 0, v.dec.njnn2);
    out_tr(o, "  ||X-=- k=%d  n88=%d mc4[0]=%d - Q-checks", i, it, m);
    out_tr(o, "\n nn   ");
    // The column heading counts 0..51 as fixed numbers, apart from trace_rows.
    for (int d = 0; d <= 51; ++d)
        out_tr(o, "%3d", d);
    out_tr(o, "\n d0   ");
    register_row(v, v.win.diff_reg, 0);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-rc", 0, it, m);
    out_tr(o, "\n d1   ");
    register_row(v, v.win.diff_reg, 1);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-rc", 1, it, m);
    out_tr(o, "\n i0   ");
    register_row(v, v.win.recv_sym, 0);
    out_tr(o, " k=%d  n88=%d mc4[0]=%d - Q-inf", 0, it, m);
    out_tr(o, "\n i1   ");
    register_row(v, v.win.recv_sym, 1);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-inf", 1, it, m);
    out_tr(o, "\n  v0  ");
    register_row(v, v.win.synd, 0);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-checks", 0, it, m);
    out_tr(o, "\n  v1  ");
    register_row(v, v.win.synd, 1);
    out_tr(o, " -=-k=%d  n88=%d mc4[0]=%d - Q-checks", 1, it, m);
    // The votes are written a second time, now after nvspr2c[0].
    out_tr(o, "\n\n   QQ -zzs=-  njnn2 =%d  -=-nvspr=%d -=-  ==>", v.dec.njnn2, v.dec.nvspr2c[0]);
    values(o, "%3d", v.dec.vote_copy, 0, v.dec.njnn2);
    out_tr(o, "  -=- k=%d  n88=%d mc4[0]=%d - Q-checks", i, it, m);
}

void trace_vote_table(const trace_view& v)
{
    out_tr(v.o, "\n nn  quantity   ");
    // One column per vote entry, counts on the first line and values on the second.
    for (int e = 0; e < v.dec.vote_entries; ++e)
        out_tr(v.o, "%3d", static_cast<int>(v.dec.vote_cnt[e]));
    out_tr(v.o, "\n xx  values   ");
    values(v.o, "%3d", v.dec.vote_val, 0, v.dec.vote_entries - 1);
}

void trace_outcome(const trace_view& v, int it, int i)
{
    mtd::out_pair& o = v.o;
    const int m = v.cnt.mc4[0];
    out_tr(o, "\n nn  number -  nmaxgl=%d      nmax2=%d ", static_cast<int>(v.dec.nmaxgl),
           static_cast<int>(v.dec.nmax2));
    out_tr(o, "\n ss  values - nvwalue=%d      nvwalue2=%d ", v.dec.nvwalue, v.dec.nvwalue2);
    out_tr(o, "\n\n  +++++ QQ ready -  results=%d ==>", v.dec.njnn2);
    // nvspr2c is listed from index 1, whereas vote_copy above starts from 0.
    values(o, "%3d", v.dec.nvspr2c, 1, v.dec.njnn2);
    out_tr(o, "    - k=%d n88=>%d mc4[0]=%d - Q-checks", i, it, m);
    out_tr(o, "\n   T==> results   nmaxgl=%d    nmax2=%d nvwalue=%d    nprg=%d  ",
           static_cast<int>(v.dec.nmaxgl), static_cast<int>(v.dec.nmax2), v.dec.nvwalue, v.plan.it_margin[it]);
    // The correction banner appears only for a positive nvwalue.
    if (v.dec.nvwalue > 0)
        out_tr(o, "\n   -=err-cor=-++++++++++++++++++++++++++++++++++++  ");
    out_tr(o, "\n\n  +++++++++ curr mc4 befor corr====");
    // mc4[0..9] as they stand before the correction: ten counters whatever itert is.
    values(o, " %d", v.cnt.mc4, 0, 9);
}

void trace_correction(const trace_view& v, int it)
{
    out_tr(v.o, "\n\n   ===corr====   nmaxgl=%d  nmax2=%d   nprg=%d  mc4[0]=%d",
           static_cast<int>(v.dec.nmaxgl), static_cast<int>(v.dec.nmax2), v.plan.it_margin[it], v.cnt.mc4[0]);
}

namespace {

// The checks before and after, and the result line, of a wrong decision;
// tail is the text after each list of values.
void checks_and_results(const trace_view& v, int it, int i, const char* tail)
{
    // tail must take three ints, filled with i, it and mc4[0] in that order after each list.
    mtd::out_pair& o = v.o;
    out_tr(o, "\n   QQ  njnn2-checksin decoder=%d ==>", v.dec.njnn2);
    // Here the votes start from index 1, five characters wide.
    values(o, "%5d", v.dec.vote_copy, 1, v.dec.njnn2);
    out_tr(o, tail, i, it, v.cnt.mc4[0]);
    out_tr(o, "\n  +++++ QQ ready -  results=%d ==>", v.dec.njnn2);
    values(o, "%5d", v.dec.nvspr2c, 1, v.dec.njnn2);
    out_tr(o, tail, i, it, v.cnt.mc4[0]);
    out_tr(o, "\n   T==> results   nmaxgl=%d    nmax2=%d nvwalue=%d    nprg=%d   nnpp=%d  ",
           static_cast<int>(v.dec.nmaxgl), static_cast<int>(v.dec.nmax2), v.dec.nvwalue, v.plan.it_margin[it],
           v.plan.nnpp);
}

} // namespace

void trace_wrong_inversion(const trace_view& v, int it, int i)
{
    out_tr(v.o, "\n\n  ===================================================");
    // The iteration is shown counting from 1.
    out_tr(v.o,
           "\n   control-err-result-change - iter+1=%d   -++     nvwalue=%d +++  nnpp=%d  +++++  ",
           it + 1, v.dec.nvwalue, v.plan.nnpp);
    checks_and_results(v, it, i, "    k=%d n88 = %d mc4[0]=%d - Q-checks");
}

void trace_wrong_decision(const trace_view& v, int it, int i, int r)
{
    // it goes under i= and i under n3=; the symbol is read from row r, not from row t.
    out_tr(v.o, "\n\n   QQ -=1=-=-=-==-=-> i=%d   n3=%d   inf=%d  mc4[0]=%d  \n", it, i,
           v.win.recv_sym[r][i], v.cnt.mc4[0]);
    // The votes from index 0 through njnn2, five characters wide.
    values(v.o, "%5d", v.dec.vote_copy, 0, v.dec.njnn2);
}

void trace_final_error(const trace_view& v, int it, int i)
{
    out_tr(v.o, "\n\n   --err-check-total-++++++++++++++++++++++++++++++++++++  ");
    // A final error writes the same checks and results, with a shorter tail.
    checks_and_results(v, it, i, " k=%d  n88=%d mc4[0]=%d - Q-checks");
}

} // namespace tilmar

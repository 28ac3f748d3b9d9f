// The run plan formed from the parameters, the code and the parameter
// vector.
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/param_vector.h"
#include "tilmar/state.h"

#include <cstdio>
#include <cstring>

namespace tilmar {

namespace {

// Tap q of pair (i, j) keeps its delay in layer 2 + q of kpr; the count of usable taps comes from
// layer 1.
int32_t delay_of(const code_desc& c, int i, int j, int q)
{
    return c.kpr[2 + q][i][j];
}

} // namespace

void form_run_plan(run_plan& plan, const tilmar_params& p, const code_desc& c, const int32_t* kdp)
{
    plan.nk = p.nk;
    plan.nr = p.nr;
    plan.nq = p.NQ;
    plan.qmask = p.NQ - 1;
    plan.length = c.length;
    plan.itert = p.itert;
    // Cleared first so every tap beyond tap_n and every pair beyond nk or nr reads 0, also when a
    // plan is formed a second time.
    std::memset(plan.tap_n, 0, sizeof plan.tap_n);
    std::memset(plan.tap_d, 0, sizeof plan.tap_d);
    // A branch with a positive branches entry is of class 1, else 0; the class picks the row of
    // it_voters.
    for (int i = 0; i < p.nk; ++i)
        plan.branch_class[i] = p.branches[i] > 0 ? 1 : 0;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            plan.tap_n[i][j] = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < plan.tap_n[i][j]; ++q)
                plan.tap_d[i][j][q] = delay_of(c, i, j, q);
        }
    // The taps again, check branch by check branch, in order of i then q: with taps (0,0) two,
    // (1,0) one and (0,1) one, check branch 0 takes places 0..2 and branch 1 takes place 3.
    int32_t places = 0;
    for (int j = 0; j < plan.nr; ++j) {
        plan.code_start[j] = places;
        for (int i = 0; i < plan.nk; ++i)
            for (int q = 0; q < plan.tap_n[i][j]; ++q) {
                plan.code_d[places] = plan.tap_d[i][j][q];
                plan.code_i[places++] = i;
            }
        plan.code_len[j] = places - plan.code_start[j];
    }
    for (int it = 0; it < p.itert; ++it) {
        plan.it_delay[it] = c.npdcr[it + 1];
        plan.it_weight[it] = kdp_layout::register_weight(kdp, it);
        plan.it_margin[it] = kdp_layout::margin(kdp, it);
        plan.it_margin_entry[it] = kdp[kdp_layout::margin_at(it)];
        for (int b = 0; b < 2; ++b) {
            // check branches j >= nr - x do not vote
            int64_t voters = static_cast<int64_t>(p.nr) - kdp_layout::excluded_branches(kdp, b, p.ndlt, it);
            // Worked in 64 bits and clamped into 0..nr: with nr = 4, six excluded branches give 0
            // and minus one excluded gives 4.
            if (voters > p.nr)
                voters = p.nr;
            if (voters < 0)
                voters = 0;
            plan.it_voters[b][it] = static_cast<int32_t>(voters);
        }
    }
    plan.infind = p.infind;
    plan.parity = p.mbmod > 0;
    plan.md2l = p.md2l;
    plan.nnpp = p.nnpp;
    plan.in_symbol = p.nopt == 1;
    plan.check_noise = p.nabc != 0;
    plan.errlim = p.errlim;
    plan.ndkdd = p.ndkdd;
    // The same fifth of ndkdd that print_statistics waits for between statistics blocks.
    plan.stat_period = p.ndkdd / 5;
    plan.trace = p.nprqq > 0;
    plan.iteration_lines = p.sprt == 2;
    plan.error_lines = p.wcp == 0;
    plan.func_is_distance = p.vardist == 0;
    plan.slide = c.slide_len;
}

} // namespace tilmar

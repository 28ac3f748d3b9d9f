// The run's set-up from the program's parameters, code and parameter
// vector: the window's fit and the run plan.
#include "tilmar/run_setup.h"
#include "tilmar/kernel/limits.h"
#include "tilmar/kernel/param_vector.h"

#include <cstdio>
#include <cstring>

namespace tilmar {

// Runs its checks in a fixed order and reports only the first failure. The branch, alphabet and
// iteration limits come first because the later loops index kpr and npdcr by them.
const char* window_fit_problem(const tilmar_params& p, const code_desc& c, char* msg, int msg_size)
{
    // The text stays empty when the function returns nullptr.
    msg[0] = '\0';
    if (p.nk < 1 || p.nk > max_branches || p.nr < 1 || p.nr > max_branches) {
        std::snprintf(msg, msg_size, "nk=%d, nr=%d: each must lie in 1..%d", static_cast<int>(p.nk),
                      static_cast<int>(p.nr), max_branches);
        return msg;
    }
    // For a power of two, NQ & (NQ - 1) is zero: 8 & 7 = 0, but 6 & 5 = 4. form_run_plan needs
    // this because it uses NQ - 1 as a mask.
    if (p.NQ < 2 || p.NQ > max_alphabet || (p.NQ & (p.NQ - 1)) != 0) {
        std::snprintf(msg, msg_size, "NQ=%d: must be a power of two in 2..%d", static_cast<int>(p.NQ),
                      static_cast<int>(max_alphabet));
        return msg;
    }
    if (p.itert < 1 || p.itert > max_itert) {
        std::snprintf(msg, msg_size, "itert=%d: must lie in 1..%d", static_cast<int>(p.itert), max_itert);
        return msg;
    }
    // the counters grow by at most nk + nr a step
    const int64_t max_steps = 2147483647LL / (p.nk + p.nr);
    if (p.ndkdd > max_steps) {
        std::snprintf(msg, msg_size,
                      "ndkdd=%ld: with nk + nr = %d the run counters would pass 2147483647 "
                      "(at most %ld steps)",
                      static_cast<long>(p.ndkdd), static_cast<int>(p.nk + p.nr),
                      static_cast<long>(max_steps));
        return msg;
    }
    // Starting at trace_rows makes the window hold the trace rows plus the slide, even when every
    // delay is shallower.
    int64_t deepest = trace_rows;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            // Only the usable taps of the stored count are checked, which is the same count
            // form_run_plan copies into tap_n.
            const int32_t n = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < n; ++q) {
                const int32_t d = c.kpr[2 + q][i][j];
                if (d < 0) {
                    std::snprintf(msg, msg_size, "kpr: negative tap delay %d of pair (%d, %d)",
                                  static_cast<int>(d), i, j);
                    return msg;
                }
                if (d > deepest)
                    deepest = d;
            }
        }
    for (int k = 0; k < p.itert; ++k) {
        // npdcr is indexed from 1, so entry k + 1 is the decision delay of iteration k + 1.
        const int32_t d = c.npdcr[k + 1];
        if (d < 0) {
            std::snprintf(msg, msg_size, "decp: negative decision delay %d of iteration %d",
                          static_cast<int>(d), k + 1);
            return msg;
        }
        if (d > deepest)
            deepest = d;
    }
    // The sum must stay strictly below window_rows, so at most window_rows - 1 rows are taken.
    if (c.slide_len < 0 || c.slide_len + deepest >= window_rows) {
        std::snprintf(msg, msg_size,
                      "slide length %d with delays up to %ld does not fit the window of %d rows",
                      static_cast<int>(c.slide_len), static_cast<long>(deepest), window_rows);
        return msg;
    }
    return nullptr;
}

namespace {

int32_t delay_of(const code_desc& c, int i, int j, int q)
{
    return c.kpr[2 + q][i][j];
}

} // namespace

// Fills arrays sized by the kernel's limits without checking bounds itself, so the inputs must
// first pass window_fit_problem.
void form_run_plan(run_plan& plan, const tilmar_params& p, const code_desc& c, const int32_t* kdp)
{
    plan.nk = p.nk;
    plan.nr = p.nr;
    plan.nq = p.NQ;
    // Because NQ is a power of two, x & qmask equals x mod NQ for non-negative x. For example, NQ
    // = 8 gives mask 7.
    plan.qmask = p.NQ - 1;
    plan.length = c.length;
    plan.itert = p.itert;
    // Pairs beyond nk and nr stay zero, so stale tap counts from a larger earlier code are never
    // read.
    std::memset(plan.tap_n, 0, sizeof plan.tap_n);
    std::memset(plan.tap_d, 0, sizeof plan.tap_d);
    for (int i = 0; i < p.nk; ++i)
        plan.branch_class[i] = p.branches[i] > 0 ? 1 : 0;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            plan.tap_n[i][j] = usable_taps(c.kpr[1][i][j]);
            for (int q = 0; q < plan.tap_n[i][j]; ++q)
                plan.tap_d[i][j][q] = delay_of(c, i, j, q);
        }
    // Flattens the taps of each check branch j into one consecutive run of places. For example,
    // with nk = 2, tap_n[0][0] = 2 and tap_n[1][0] = 1, branch 0 gets start 0 and length 3, and
    // branch 1 starts at 3.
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
            // The clamp keeps the count in 0..nr: a negative exclusion would raise it above nr,
            // and a large one would push it below zero.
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
    // Integer division, so an ndkdd below 5 gives a period of 0.
    plan.stat_period = p.ndkdd / 5;
    plan.trace = p.nprqq > 0;
    plan.iteration_lines = p.sprt == 2;
    plan.error_lines = p.wcp == 0;
    plan.func_is_distance = p.vardist == 0;
    plan.slide = c.slide_len;
}

} // namespace tilmar

// The run plan formed from hand-made parameters, code and parameter vector:
// the per-iteration weights, margins and voting branches come from the
// entries the layout names, the switches from the parameters; and the
// encoder and syndrome stages work on a bare window and plan.
#include "tilmar/kernel/encoder.h"
#include "tilmar/kernel/param_vector.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/syndrome.h"
#include "tilmar/kernel/window.h"
#include "tilmar/run_setup.h"
#include "tilmar/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using namespace tilmar;

// Each input is heap-allocated. form() rebuilds the plan from their current contents, so a test
// can change a field and call it again.
struct plan_inputs {
    std::unique_ptr<tilmar_params> p = std::make_unique<tilmar_params>();
    std::unique_ptr<code_desc> c = std::make_unique<code_desc>();
    std::unique_ptr<dp_state> dp = std::make_unique<dp_state>();
    std::unique_ptr<run_plan> plan = std::make_unique<run_plan>();
    void form() { form_run_plan(*plan, *p, *c, dp->kdp); }
};

TEST(RunPlan, IterationValuesFromTheParameterVector)
{
    plan_inputs in;
    tilmar_params& p = *in.p;
    p.nk = 2;
    p.nr = 3;
    p.NQ = 8;
    p.itert = 3;
    p.ndlt = 4;
    p.branches[1] = 1; // branch 1 is of class 1
    for (int k = 0; k < 3; ++k)
        in.c->npdcr[k + 1] = 10 * (k + 1);
    int32_t* kdp = in.dp->kdp;
    const int weight[3] = {5, -1, -7};
    const int margin[3] = {4, -3, 0};
    const int class0[3] = {1, 5, -2}; // excluded check branches (5: all, -2: none)
    const int class1[3] = {2, 0, 3};
    // With ndlt 4, the exclusion entry 100 * class + 5 * ndlt + k lands at 20 + k for class 0 and
    // at 120 + k for class 1.
    for (int k = 0; k < 3; ++k) {
        kdp[k] = weight[k];
        kdp[200 + k] = margin[k];
        kdp[20 + k] = class0[k];  // 100 * 0 + 5 * ndlt + k
        kdp[120 + k] = class1[k]; // 100 * 1 + 5 * ndlt + k
    }
    in.form();
    const run_plan& plan = *in.plan;
    struct expect {
        int delay;
        int64_t weight;
        int margin, margin_entry, voters0, voters1;
    };
    // Weights 5, -1 and -7 come out as 6, 0 and -6. The negative margin -3 becomes 0 while
    // margin_entry keeps -3. Voters are nr 3 minus the excluded: for class 0, entry 1 leaves 2, 5
    // leaves 0 and -2 leaves 3; for class 1, entries 2, 0 and 3 leave 1, 3 and 0.
    const expect want[3] = {{10, 6, 4, 4, 2, 1}, {20, 0, 0, -3, 0, 3}, {30, -6, 0, 0, 3, 0}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("iteration " + std::to_string(k));
        EXPECT_EQ(plan.it_delay[k], want[k].delay);
        EXPECT_EQ(plan.it_weight[k], want[k].weight);
        EXPECT_EQ(plan.it_margin[k], want[k].margin);
        EXPECT_EQ(plan.it_margin_entry[k], want[k].margin_entry);
        EXPECT_EQ(plan.it_voters[0][k], want[k].voters0);
        EXPECT_EQ(plan.it_voters[1][k], want[k].voters1);
    }
    EXPECT_EQ(plan.branch_class[0], 0);
    EXPECT_EQ(plan.branch_class[1], 1);

    // an exclusion entry beyond the vector excludes none
    in.p->ndlt = 2000;
    // The entries now start at 100 * class + 10000, so every iteration keeps all three voters.
    in.form();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(plan.it_voters[0][k], 3);
        EXPECT_EQ(plan.it_voters[1][k], 3);
    }
}

TEST(RunPlan, SwitchesAndTaps)
{
    plan_inputs in;
    tilmar_params& p = *in.p;
    p.nk = 2;
    p.nr = 2;
    p.NQ = 16;
    p.itert = 1;
    p.infind = 3;
    p.mbmod = 1;
    p.md2l = 7;
    p.nnpp = 45;
    p.nopt = 1;
    p.nabc = 0;
    p.errlim = 99;
    p.ndkdd = 17;
    p.nprqq = 2;
    p.sprt = 2;
    p.wcp = 0;
    p.vardist = 0;
    code_desc& c = *in.c;
    c.length = 12;
    c.slide_len = 500;
    c.kpr[1][0][0] = 2; // delays 0 3
    c.kpr[2][0][0] = 0;
    c.kpr[3][0][0] = 3;
    c.kpr[1][1][0] = -4; // none
    // Seventeen delays are written but only NQ = 16 are taken, so tap_d[0][1][15] is 15.
    c.kpr[1][0][1] = 20; // all 16
    for (int q = 0; q < 17; ++q)
        c.kpr[2 + q][0][1] = q;
    c.kpr[1][1][1] = 1; // delay 11
    c.kpr[2][1][1] = 11;
    in.form();
    const run_plan& plan = *in.plan;
    EXPECT_EQ(plan.nq, 16);
    // NQ 16 gives qmask 15.
    EXPECT_EQ(plan.qmask, 15);
    EXPECT_EQ(plan.length, 12);
    EXPECT_EQ(plan.infind, 3);
    EXPECT_TRUE(plan.parity);
    EXPECT_EQ(plan.md2l, 7);
    EXPECT_EQ(plan.nnpp, 45);
    EXPECT_TRUE(plan.in_symbol);
    EXPECT_FALSE(plan.check_noise);
    EXPECT_EQ(plan.errlim, 99);
    EXPECT_EQ(plan.ndkdd, 17);
    EXPECT_EQ(plan.stat_period, 3);
    EXPECT_TRUE(plan.trace);
    EXPECT_TRUE(plan.iteration_lines);
    EXPECT_TRUE(plan.error_lines);
    EXPECT_TRUE(plan.func_is_distance);
    EXPECT_EQ(plan.slide, 500);
    EXPECT_EQ(plan.tap_n[0][0], 2);
    EXPECT_EQ(plan.tap_n[1][0], 0);
    EXPECT_EQ(plan.tap_n[0][1], 16);
    EXPECT_EQ(plan.tap_d[0][1][15], 15);
    // the taps by check branch: branch 0 has (0, 0) twice, branch 1 sixteen
    // of (0, 1) and one of (1, 1)
    EXPECT_EQ(plan.code_start[0], 0);
    EXPECT_EQ(plan.code_len[0], 2);
    EXPECT_EQ(plan.code_d[1], 3);
    // Branch 1 starts at 0 + 2 = 2. Its 16 taps from (0, 1) fill indices 2..17, which puts the
    // single tap of (1, 1) at 2 + 16 = 18.
    EXPECT_EQ(plan.code_start[1], 2);
    EXPECT_EQ(plan.code_len[1], 17);
    EXPECT_EQ(plan.code_d[2 + 16], 11);
    EXPECT_EQ(plan.code_i[2 + 16], 1);

    // After these switches are flipped, every flag checked below comes out false except
    // check_noise.
    p.nopt = 0;
    p.nabc = 1;
    p.nprqq = 0;
    p.sprt = 1;
    p.wcp = 1;
    p.vardist = 1;
    p.mbmod = 0;
    in.form();
    EXPECT_FALSE(plan.in_symbol);
    EXPECT_TRUE(plan.check_noise);
    EXPECT_FALSE(plan.trace);
    EXPECT_FALSE(plan.iteration_lines);
    EXPECT_FALSE(plan.error_lines);
    EXPECT_FALSE(plan.func_is_distance);
    EXPECT_FALSE(plan.parity);
}

TEST(RunPlan, LayoutOfTheParameterVector)
{
    // entry, iteration (from 1) it belongs to
    const int iteration[][2] = {{0, 1}, {98, 99}, {99, 100}, {100, 1}, {199, 200}, {3000, 1}, {7999, 8000}};
    for (const auto& e : iteration)
        EXPECT_EQ(kdp_layout::iteration_of(e[0]), e[1]) << "entry " << e[0];
    // For tap_count_at(39, 19), 3000 + 40 * 19 + 39 = 3799.
    EXPECT_EQ(kdp_layout::tap_count_at(0, 0), 3000);
    EXPECT_EQ(kdp_layout::tap_count_at(39, 19), 3799);
    // 100 * 1 + 5 * 4 + 2 = 122, the same formula used for kdp[120 + k] in the iteration test.
    EXPECT_EQ(kdp_layout::excluded_at(1, 4, 2), 122);
    EXPECT_TRUE(kdp_layout::tap_row_break(3400));
    EXPECT_FALSE(kdp_layout::tap_row_break(3440));
    EXPECT_FALSE(kdp_layout::tap_row_break(3041));
}

// Encoder and syndrome on a bare window and plan, reference against fast:
// parity sums, check symbols, syndrome components and their count.
TEST(Stages, EncoderAndSyndromeWithoutAProgram)
{
    plan_inputs in;
    tilmar_params& p = *in.p;
    p.nk = 3;
    p.nr = 2;
    p.NQ = 16;
    p.itert = 1;
    code_desc& c = *in.c;
    const int taps[3][2][3] = {{{0, 2, 7}, {0, 5, 9}}, {{1, 4, 4}, {0, 3, 8}}, {{0, 6, 11}, {2, 2, 10}}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) {
            c.kpr[1][i][j] = 3;
            for (int q = 0; q < 3; ++q)
                c.kpr[2 + q][i][j] = taps[i][j][q];
        }
    in.form();
    auto ref = std::make_unique<window_state>();
    auto fast = std::make_unique<window_state>();
    window_layout(*ref, 3, 1);
    window_layout(*fast, 3, 5); // another row order: the same results
    // The fixed seed gives the same symbols on every run. Info and received symbols lie in 0..15
    // for rows 100..130 and the three information branches.
    std::mt19937 rnd(7);
    for (int r = 100; r <= 130; ++r)
        for (int s = 0; s < 3; ++s) {
            const int32_t info = static_cast<int32_t>(rnd() % 16), recv = static_cast<int32_t>(rnd() % 16);
            ref->info_sym[r][s] = fast->info_sym[r][s] = info;
            ref->recv_sym[r][s] = fast->recv_sym[r][s] = recv;
        }
    // Both windows step t down from 110 to 100 together, and each stage's results are compared at
    // every t.
    for (int t = 110; t >= 100; --t) {
        ref->t = fast->t = t;
        encode(*ref, *in.plan);
        encode_fast(*fast, *in.plan);
        for (int j = 0; j < 2; ++j) {
            ASSERT_EQ(ref->par_sum[t][j], fast->par_sum[t][j]);
            ASSERT_EQ(ref->synd[t][j], fast->synd[t][j]);
            // After encoding, each check branch's parity sum and symbol add up to a multiple of NQ
            // 16.
            ASSERT_EQ((ref->par_sum[t][j] + ref->synd[t][j]) % 16, 0);
        }
        // The syndrome count from both versions must agree, and so must the components they write
        // back into synd.
        ASSERT_EQ(form_syndrome(*ref, *in.plan), form_syndrome_fast(*fast, *in.plan));
        for (int j = 0; j < 2; ++j)
            ASSERT_EQ(ref->synd[t][j], fast->synd[t][j]);
    }
}

} // namespace

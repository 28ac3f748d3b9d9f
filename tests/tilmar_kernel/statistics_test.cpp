// Decision counters, the error-place ring, error lines, statistics block,
// error limit and run result.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

using tilmar::program;

namespace {

// Every decision in these tests reads this window row; counting_program puts win.t five below it.
constexpr int row = 500;

// The delays vector has one entry of 5 per iteration, so the program gets itert iterations.
std::unique_ptr<program> counting_program(kt::capture& cap, int itert)
{
    std::vector<int> delays(itert, 5);
    auto g = kt::make_program(2, 1, 4, {{0, 0, {0}}, {1, 0, {0}}}, delays, cap);
    kt::form_plan(*g);
    g->k.win.t = row - 5;
    return g;
}

// Symbol (row, i) decided wrong or right, with the register nonzero or not.
void set_symbol(program& g, int i, bool wrong, bool reg)
{
    // Only the received value differs when the decision is wrong (3 against 2). The register entry
    // is set independently, so all four combinations can be built.
    g.k.win.info_sym[row][i] = 2;
    g.k.win.recv_sym[row][i] = wrong ? 3 : 2;
    g.k.win.diff_reg[row][i] = reg ? 1 : 0;
}

TEST(Statistics, DecisionCounters)
{
    kt::capture cap;
    auto g = counting_program(cap, 3);
    struct tcase {
        bool wrong, reg;
    };
    // k = 1: not the last iteration, no error line (wcp = 1 anyway)
    for (tcase c : {tcase{false, false}, tcase{false, true}, tcase{true, false}, tcase{true, true},
                    tcase{true, false}}) {
        // Five decisions on branch 1: three wrong and two with a nonzero register.
        set_symbol(*g, 1, c.wrong, c.reg);
        tilmar::count_decision(g->k.cnt, g->k.win, g->k.plan, g->out, 1, 1, row);
    }
    const tilmar::kernel& k = g->k;
    EXPECT_EQ(k.cnt.mc4[4], 3);
    EXPECT_EQ(k.cnt.err_at[4][1], 3);
    EXPECT_EQ(k.cnt.err_at[4][0], 0);
    EXPECT_EQ(k.cnt.rc_count[4], 2);
    EXPECT_EQ(k.cnt.errflow[4], 3); // register and right, no register and wrong (twice)
    EXPECT_EQ(k.cnt.err_slot, 1);   // only the last iteration feeds the ring
    EXPECT_EQ(cap.console(), "");
}

TEST(Statistics, ErrorRingWrapsAndMeasuresDistances)
{
    kt::capture cap;
    auto g = counting_program(cap, 1);
    set_symbol(*g, 0, true, false);
    std::vector<int> places;
    // mc40 starts at 2 and grows by 10 per step. With two branches, branch 0's place is mc40 - 2,
    // which is 10 for the first error. Steps 500 and 600 jump by 2500 and 1500 instead.
    int mc40 = 2;
    for (int n = 0; n < 1000; ++n) {
        mc40 += n == 500 ? 2500 : n == 600 ? 1500 : 10;
        g->k.cnt.mc4[0] = mc40;
        places.push_back(mc40 - 2); // branch 0 of the step
        tilmar::count_decision(g->k.cnt, g->k.win, g->k.plan, g->out, 0, 0, row);
    }
    const tilmar::kernel& k = g->k;
    EXPECT_EQ(k.cnt.mc4[3], 1000);
    // Error n lands in slot n mod 999 + 1: the first in 2, the 999th in 1 and the 1000th back in
    // 2, so slot 1000 is never written.
    EXPECT_EQ(k.cnt.err_slot, 2);
    // first error: slot 2, distance equal to its place
    EXPECT_EQ(places[0], 10);
    // the 998th sits in slot 999, the 999th in slot 1 measured from slot 999
    EXPECT_EQ(k.cnt.err_place[999], places[997]);
    EXPECT_EQ(k.cnt.err_place[1], places[998]);
    EXPECT_EQ(k.cnt.err_dist[1], places[998] - places[997]);
    // the 1000th overwrites slot 2
    EXPECT_EQ(k.cnt.err_place[2], places[999]);
    EXPECT_EQ(k.cnt.err_dist[2], 10);
    EXPECT_EQ(k.cnt.err_place[1000], 0);
    // distances: 998 of 10, one of 2500 (>= 2000), one of 1500 (list only)
    EXPECT_EQ(k.cnt.dist_hist[10], 998);
    EXPECT_EQ(k.cnt.dist_hist[1999], 1);
    int total = 0;
    for (int q = 0; q < tilmar::ring_size; ++q)
        total += k.cnt.dist_hist[q];
    EXPECT_EQ(total, 999);
    // Steps 500 and 600 are errors 501 and 601, which the same rule stores in slots 502 and 602.
    EXPECT_EQ(k.cnt.err_dist[502], 2500);
    EXPECT_EQ(k.cnt.err_dist[602], 1500);
}

TEST(Statistics, ErrorLines)
{
    struct tcase {
        int itert, k, wcp;
        const char* console;
        const char* transcript;
    };
    const tcase cases[] = {
        {1, 0, 0,
         "\n0 - branch, place=1  error-100  distance=100\n1 - branch, place=2  error-100  distance=0",
         "\n0 - branch,place=1  error-100  distance=100\n1 - branch,place=2  error-100  distance=0"},
        {2, 0, 0,
         "\n0 -branch,place=1 preliminary error-110   distance=100"
         "\n1 -branch,place=2 preliminary error-110   distance=0",
         "\n0 - branch,place=1 preliminary error-110   distance=100"
         "\n1 - branch,place=2 preliminary error-110   distance=0"},
        {3, 0, 0, "", ""},
        {1, 0, 1, "", ""},
    };
    // With itert 1 and k 0, the final lines show place mc4[0] = 100. With itert 2 and k 0, the
    // preliminary lines show (0 + 5) * 2 + 100 = 110. For itert 3 and for wcp 1 the expected texts
    // are empty. Console and transcript spacing differ, so each text is compared on its own.
    for (const tcase& c : cases) {
        SCOPED_TRACE("itert=" + std::to_string(c.itert) + " wcp=" + std::to_string(c.wcp));
        kt::capture cap;
        auto g = counting_program(cap, c.itert);
        g->p.wcp = c.wcp;
        g->c.length = 0; // preliminary place (length + 5) * nk + mc4[0]
        // The plan is formed again so that it carries the new length.
        kt::form_plan(*g);
        g->k.cnt.mc4[0] = 100;
        set_symbol(*g, 0, true, false);
        set_symbol(*g, 1, true, false);
        tilmar::count_decision(g->k.cnt, g->k.win, g->k.plan, g->out, c.k, 0, row);
        tilmar::count_decision(g->k.cnt, g->k.win, g->k.plan, g->out, c.k, 1, row);
        EXPECT_EQ(cap.console(), c.console);
        EXPECT_EQ(cap.transcript(), c.transcript);
        // With itert 1, k 0 is the last iteration, the only one that feeds the ring. The second
        // error then sits in slot 3, after the first in slot 2.
        if (c.itert == 1) {
            EXPECT_EQ(g->k.cnt.err_dist[3], 1); // two errors of one step: branch distance
            EXPECT_EQ(g->k.cnt.err_place[3], 99);
        }
    }
}

TEST(Statistics, IterationCountsAndBlock)
{
    kt::capture cap;
    // There are two iterations, from the delays 5 and 9. Row 500 gets two nonzero syndrome entries
    // and one nonzero register entry.
    auto g = kt::make_program(2, 3, 4, {{0, 0, {0}}}, {5, 9}, cap);
    kt::form_plan(*g);
    tilmar::kernel& k = g->k;
    k.win.synd[row][0] = 1;
    k.win.synd[row][2] = 3;
    k.win.diff_reg[row][1] = 2;
    tilmar::count_iteration(g->k.cnt, g->k.win, g->k.plan, 0, row);
    tilmar::count_iteration(g->k.cnt, g->k.win, g->k.plan, 1, row);
    EXPECT_EQ(k.cnt.ms4[3], 2);
    EXPECT_EQ(k.cnt.ms4[4], 2);
    EXPECT_EQ(k.cnt.wdist, 3); // last iteration only: components and registers

    g->p.wcp = 0;
    // The plan is formed again so that print_statistics sees the new ndkdd. A stat_gap of 1 then
    // reaches the block interval, so the block prints and stat_gap resets to 0.
    g->p.ndkdd = 4; // a block after every step
    for (int x = 0; x <= 5; ++x) {
        k.cnt.mc4[x] = x;
        k.cnt.mcis4[x] = 10 + x;
        k.cnt.mcpis4[x] = 20 + x;
    }
    kt::form_plan(*g);
    k.cnt.stat_gap = 1;
    tilmar::print_statistics(k.cnt, k.plan, g->out);
    EXPECT_EQ(cap.console(), "\n 0 1 2 3 4 5 - decoder errors"
                             "\n 10 11 12 13 14 15-threshold inversions"
                             "\n 20 21 22 23 24 25 - good decisions"
                             "\n 0 0 0 2 2 0 - syndrom weights"
                             "\n ------------------------------------------");
    EXPECT_EQ(k.cnt.stat_gap, 0);
    // With ndkdd 10, the same gap of 1 does not reach the interval, so stat_gap is not reset.
    g->p.ndkdd = 10; // every second step
    kt::form_plan(*g);
    k.cnt.stat_gap = 1;
    tilmar::print_statistics(k.cnt, k.plan, g->out);
    EXPECT_EQ(k.cnt.stat_gap, 1);
}

TEST(Statistics, RunResult)
{
    for (int vardist : {0, 1}) {
        kt::capture cap;
        auto g = counting_program(cap, 2);
        g->p.vardist = vardist;
        g->p.nnpp = 37;
        g->k.cnt.wdist = 55;
        g->k.cnt.mc4[4] = 6;
        kt::form_plan(*g);
        // wdist and mc4[4] are set again after counters_start, so the result uses them whatever
        // counters_start did to them.
        tilmar::counters_start(g->k.cnt, g->p.itert);
        g->k.cnt.wdist = 55;
        g->k.cnt.mc4[4] = 6;
        tilmar::finish_counters(g->k.cnt, g->k.plan, g->out);
        // vardist 0 takes wdist (55) as the sum, and vardist 1 takes the wrong final decisions in
        // mc4[4] (6). err_dec is 6 in both cases, but only the console line shows it.
        const int func = vardist == 0 ? 55 : 6;
        EXPECT_EQ(g->k.cnt.func, func);
        EXPECT_EQ(g->k.cnt.err_dec, 6);
        EXPECT_EQ(cap.console(), "\n  sum=" + std::to_string(func) + "   p=37  err_dec=6 ");
        EXPECT_EQ(cap.transcript(), "\n sum=" + std::to_string(func) + "   p=37");
    }
}

TEST(Statistics, ErrorLimitEndsBeforeInformation)
{
    kt::capture cap;
    auto g = kt::make_j6(cap, {23, 46});
    g->p.errlim = 4;
    g->p.nnpp = 0;
    tilmar::run_start(*g);
    tilmar::run_step(*g);
    // The first step runs below the limit; setting mc4[4] to 5 after it puts the count above
    // errlim 4 for the next step.
    EXPECT_FALSE(g->k.ctl.stop);
    g->k.cnt.mc4[4] = 5; // more wrong final decisions than errlim
    // Generator states are compared only after settle_draws, both before and after the stopping
    // step.
    tilmar::settle_draws(*g);
    const mtd::shift_gen info = g->gens.info_gen;
    const int t = g->k.win.t;
    // The stopping step still counts its block, so mc4[0] reaches 2, and it marks md2_pos at row
    // t. It leaves t and the information generator as they were.
    tilmar::run_step(*g);
    EXPECT_TRUE(g->k.ctl.stop);
    EXPECT_EQ(g->k.ctl.end, tilmar::run_end::error_limit);
    EXPECT_EQ(g->k.cnt.mc4[0], 2);
    EXPECT_EQ(g->k.win.md2_pos[t], 2);
    EXPECT_EQ(g->k.win.t, t);
    tilmar::settle_draws(*g);
    EXPECT_EQ(g->gens.info_gen.a, info.a);
    EXPECT_EQ(g->gens.info_gen.b, info.b);
}

} // namespace

// The symbol window: its slide and the limits a run must fit in.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"
#include "tilmar/pass.h"

#include <gtest/gtest.h>

namespace {

class WindowSlide : public ::testing::TestWithParam<std::vector<int>> {};

// Delays 23 apart leave the rows in time order; 24 apart (above the
// longest tap) the rows of the iterations are laid out as neighbours for
// the lanes, and in the modular order of the byte-row block form.
TEST_P(WindowSlide, KeepsTheLatestSteps)
{
    kt::capture cap;
    auto g = kt::make_j6(cap, GetParam());
    g->c.slide_len = 100; // slides every 101 steps
    g->p.infind = 3;
    g->p.kst1 = 99;
    g->p.nnpp = 10;
    g->p.md2l = 7;
    tilmar::run_start(*g);
    const int steps = 500;
    for (int s = 0; s < steps; ++s)
        tilmar::run_step(*g);
    tilmar::settle_draws(g->k); // the window up to date
    const tilmar::kernel& k = g->k;
    EXPECT_EQ(k.win.t, 100 - steps % 101);
    EXPECT_EQ(k.win.row_period, GetParam()[0] == 24 && !k.block_on ? 24 : 1);
    EXPECT_EQ(k.block_on, GetParam()[0] == 24 && mtd::isa_best() != mtd::isa::plain);

    // the information of the last 300 steps, newest first, from the generator
    mtd::shift_gen ref{};
    mtd::seed_gen(ref, 99, 7799);
    ref.rounds = 3;
    std::vector<int> sym;
    int run = 0;
    for (int s = 0; s < steps; ++s) {
        mtd::gen_step(ref);
        const int v = run + (ref.a & 1);
        sym.push_back(v & 1);
        run = (2 * v) & 1;
    }
    // (the block form writes back only the rows a later step may read: back
    // to the deepest delay)
    for (int d = 1; d <= (k.block_on ? GetParam().back() : 300); ++d) {
        ASSERT_EQ(k.win.info_sym[k.win.t + d][0], sym[steps - d]) << d;
        ASSERT_EQ(k.win.md2_pos[k.win.t + d], (steps - d) % 7 + 1) << d;
    }
    // the decoder works across the slides
    EXPECT_GT(k.cnt.mc4[1], 0);
    EXPECT_EQ(k.cnt.mc4[5], 0);
    EXPECT_GT(k.cnt.mcpis4[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowSlide,
                         ::testing::Values(std::vector<int>{23, 46, 69}, std::vector<int>{24, 48, 72}));

// A run start clears only the rows beyond the run's first row: a second run
// in a window full of the first run's rows (and with garbage in every slot
// in use of the rows up to the slide) gives what a run in a clean window
// gives: texts, counters, and every row from t to the deepest one read.
// The second shape traces the coder, which shows slots beyond the branches
// in use: they must still read 0.
TEST(Window, ASecondRunNeedsOnlyTheOldRowsCleared)
{
    struct tcase {
        const char* name;
        int nk, nr, nq;
        std::initializer_list<kt::pair_taps> taps;
        std::vector<int> delays;
        int slide, steps;
        bool trace;
    };
    const tcase cases[] = {
        {"q4_two_branches", 2, 1, 4, {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 5, 12, 13}}}, {14, 28, 45}, 300, 1500,
         false},
        {"binary_lanes_traced", 1, 1, 2, {{0, 0, {0, 1, 4}}}, {5, 10, 15}, 20, 60, true},
        // the block form: its first block takes the rows of the window
        {"binary_block", 2, 2, 2, {{0, 0, {0, 1, 4}}, {1, 0, {0, 6}}, {0, 1, {2, 5}}, {1, 1, {0, 3, 7}}},
         {8, 16, 24, 32}, 300, 2500, false},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tune = [&](tilmar::program& g) {
            g.c.slide_len = c.slide;
            g.p.nnpp = 150;
            g.p.nprqq = c.trace ? 1 : 0;
        };
        kt::capture clean_cap, cap;
        auto clean = kt::make_program(c.nk, c.nr, c.nq, c.taps, c.delays, clean_cap);
        auto g = kt::make_program(c.nk, c.nr, c.nq, c.taps, c.delays, cap);
        tune(*clean);
        tune(*g);
        // the first run of g: other seeds, more steps
        g->p.kst = 77;
        g->p.kst1 = 5;
        tilmar::run_start(*g);
        for (int s = 0; s < c.steps + 37; ++s)
            tilmar::run_step(*g);
        g->p.kst = clean->p.kst;
        g->p.kst1 = clean->p.kst1;
        const size_t first_run = cap.transcript().size();
        tilmar::run_start(*g);
        tilmar::window_table* tables[5] = {&g->k.win.info_sym, &g->k.win.recv_sym, &g->k.win.diff_reg,
                                           &g->k.win.par_sum, &g->k.win.synd};
        for (int x = 0; x < 5; ++x)
            for (int r = 0; r <= c.slide; ++r)
                for (int slot = 0; slot < (x < 3 ? c.nk : c.nr); ++slot)
                    (*tables[x])[r][slot] = 0x15A5A5A5 + 7 * r + slot;
        tilmar::run_start(*clean);
        for (int s = 0; s < c.steps; ++s) {
            tilmar::run_step(*g);
            tilmar::run_step(*clean);
        }
        tilmar::settle_draws(g->k); // the window and the counters up to date
        tilmar::settle_draws(clean->k);
        // (the byte-row block form: NQ = 2 by thresholds on every
        // instruction set but plain, the vote tables with AVX-512)
        EXPECT_EQ(g->k.block_on, !c.trace && (c.nq == 2 ? mtd::isa_best() != mtd::isa::plain
                                                        : mtd::isa_best() == mtd::isa::avx512));
        const tilmar::kernel& a = clean->k;
        const tilmar::kernel& b = g->k;
        ASSERT_GT(a.cnt.mc4[0], 0);
        EXPECT_EQ(cap.transcript().substr(first_run), clean_cap.transcript());
        // the rows a later step may read: row t + 1 (the last step made)
        // back to the row the last iteration decides
        for (int r = a.win.t + 1; r <= a.win.t + c.delays.back(); ++r)
            for (int x = 0; x < 5; ++x) {
                const tilmar::window_table* ta[5] = {&a.win.info_sym, &a.win.recv_sym, &a.win.diff_reg,
                                                     &a.win.par_sum, &a.win.synd};
                const tilmar::window_table* tb[5] = {&b.win.info_sym, &b.win.recv_sym, &b.win.diff_reg,
                                                     &b.win.par_sum, &b.win.synd};
                for (int slot = 0; slot < ta[x]->stride; ++slot)
                    ASSERT_EQ((*ta[x])[r][slot], (*tb[x])[r][slot]) << "table " << x << " row " << r;
            }
        for (int n = 0; n < tilmar::counter_size; ++n) {
            EXPECT_EQ(a.cnt.mc4[n], b.cnt.mc4[n]) << n;
            EXPECT_EQ(a.cnt.mcis4[n], b.cnt.mcis4[n]) << n;
            EXPECT_EQ(a.cnt.ms4[n], b.cnt.ms4[n]) << n;
            EXPECT_EQ(a.cnt.errflow[n], b.cnt.errflow[n]) << n;
        }
        EXPECT_EQ(a.cnt.wdist, b.cnt.wdist);
    }
}

TEST(Window, RunsThatDoNotFitAreRefused)
{
    struct tcase {
        const char* name;
        int nq, itert, ndkdd, delay, decp, slide;
        const char* problem; // nullptr: fits
    };
    const tcase cases[] = {
        {"fits", 2, 1, 1000, 23, 69, 0, nullptr},
        {"largest alphabet", 65536, 1, 1000, 23, 69, 0, nullptr},
        {"alphabet", 6, 1, 1000, 23, 69, 0, "NQ=6: must be a power of two in 2..65536"},
        // the limits of the parameter file
        {"alphabet too large", 131072, 1, 1000, 23, 69, 0, "NQ=131072: must be a power of two in 2..65536"},
        {"no iteration", 2, 0, 1000, 23, 69, 0, "itert=0: must lie in 1..97"},
        {"too many iterations", 2, 98, 1000, 23, 69, 0, "itert=98: must lie in 1..97"},
        {"counters", 2, 1, 1073741824, 23, 69, 0,
         "ndkdd=1073741824: with nk + nr = 2 the run counters would pass 2147483647 (at most "
         "1073741823 steps)"},
        {"negative tap delay", 2, 1, 1000, -1, 69, 0, "kpr: negative tap delay -1 of pair (0, 0)"},
        {"negative decision delay", 2, 1, 1000, 23, -2, 0,
         "decp: negative decision delay -2 of iteration 1"},
        {"window", 2, 1, 1000, 23, 69, 238060,
         "slide length 238060 with delays up to 69 does not fit the window of 238102 rows"},
    };
    kt::capture cap;
    auto g = kt::make_program(1, 1, 2, {{0, 0, {0, 23}}}, {69}, cap);
    const int slide = g->c.slide_len;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        g->p.NQ = c.nq;
        g->p.itert = c.itert;
        g->p.ndkdd = c.ndkdd;
        g->c.kpr[3][0][0] = c.delay;
        g->c.npdcr[1] = c.decp;
        g->c.slide_len = c.slide ? c.slide : slide;
        char msg[200];
        const char* got = tilmar::window_fit_problem(g->p, g->c, msg, sizeof msg);
        if (c.problem == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.problem);
    }
}

} // namespace

// The symbol window: its slide and the limits a run must fit in.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"
#include "tilmar/pass.h"

#include <gtest/gtest.h>

namespace {

class WindowSlide : public ::testing::TestWithParam<std::vector<int>> {};

// Delays 23 apart leave the rows in time order; 24 apart (above the
// longest tap) the rows of the iterations are laid out as neighbours.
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
    const tilmar::kernel& k = g->k;
    EXPECT_EQ(k.win.t, 100 - steps % 101);
    EXPECT_EQ(k.win.row_period, GetParam()[0] == 24 ? 24 : 1);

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
    for (int d = 1; d <= 300; ++d) {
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

// Information source, concatenation parity, encoder and channel.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cmath>

using tilmar::program;

namespace {

// The stages before the decoder, for n steps, without the decoder.
void source_steps(program& g, int n)
{
    for (int s = 0; s < n; ++s) {
        g.k.mc4[0] += g.p.nk;
        tilmar::next_block_position(g);
        tilmar::draw_information(g);
        tilmar::encode(g);
        tilmar::channel(g);
        g.k.t -= 1;
    }
}

// The information symbols of the run, step by step, branch by branch.
std::vector<int> sent(const program& g, int steps)
{
    std::vector<int> v;
    const int top = g.c.slide_len;
    for (int s = 0; s < steps; ++s)
        for (int i = 0; i < g.p.nk; ++i)
            v.push_back(g.k.info_sym[top - s][i]);
    return v;
}

TEST(Source, InformationModes)
{
    const int pattern[29] = {7,  13, 0,  1,  40, 1,  1,  1,  20, 0,   31, 41, 50, 70, 21,
                             10, 41, 50, 31, 1,  20, 31, 1,  50, 61, 301, 20, 30, 30};
    const int steps = 40;
    kt::capture cap;
    auto g = kt::make_program(3, 1, 4, {{0, 0, {0}}}, {1}, cap);
    for (int nq : {4, 8}) {
        for (int mode = 0; mode <= 4; ++mode) {
            SCOPED_TRACE("NQ=" + std::to_string(nq) + " infind=" + std::to_string(mode));
            g->p.NQ = nq;
            g->p.infind = mode;
            g->p.kst1 = 12345;
            g->p.vartotssc = 7;
            g->k.cycle = 1;
            tilmar::run_start(*g);
            source_steps(*g, steps);
            const std::vector<int> got = sent(*g, steps);

            mtd::shift_gen ref{};
            mtd::seed_gen(ref, 12345 + 7, 7799);
            ref.rounds = 3;
            int run = 0, cycle = 1;
            const int mask = nq - 1;
            for (size_t n = 0; n < got.size(); ++n) {
                mtd::gen_step(ref);
                const int r = ref.a & mask;
                if (++cycle > nq - 3)
                    cycle = 1;
                int want = 0;
                switch (mode) {
                case 0: want = 0; break;
                case 1: want = 1; break;
                case 2: want = pattern[n % 29] & mask; break;
                case 3: {
                    const int v = run + r;
                    want = v & mask;
                    run = (2 * v) & mask;
                    break;
                }
                case 4: want = cycle & mask; break;
                }
                ASSERT_EQ(got[n], want) << "symbol " << n;
            }
            // the generator takes one step per symbol in every mode
            EXPECT_EQ(g->gens.info_gen.a, ref.a);
            EXPECT_EQ(g->gens.info_gen.b, ref.b);
            EXPECT_EQ(g->p.kst1, 12345 + 7);
        }
    }
}

TEST(Source, AllOnesGiveTapCountParity)
{
    kt::capture cap;
    auto g = kt::make_program(2, 2, 8, {{0, 0, {0, 2, 5}}, {1, 0, {1, 3}}, {0, 1, {0, 4}}, {1, 1, {2}}},
                              {1}, cap);
    g->p.infind = 1;
    tilmar::run_start(*g);
    source_steps(*g, 10);
    const int t = g->k.t + 1; // the last step's row
    EXPECT_EQ(g->k.par_sum[t][0], 5);
    EXPECT_EQ(g->k.par_sum[t][1], 3);
    EXPECT_EQ(g->k.synd[t][0], 8 - 5); // check symbol: minus the parity sum
    // an early step sees only the taps that reach into the run
    const int first = g->c.slide_len;
    EXPECT_EQ(g->k.par_sum[first][0], 1); // delay 0 of branch 0 only
    EXPECT_EQ(g->k.synd[first][1], 8 - 1);
}

TEST(Source, ConcatenationParity)
{
    struct tcase {
        int md2l, mbmod;
    };
    kt::capture cap;
    auto g = kt::make_program(3, 1, 8, {{0, 0, {0}}}, {1}, cap);
    for (tcase c : {tcase{1, 1}, tcase{3, 1}, tcase{3, 0}, tcase{0, 1}}) {
        SCOPED_TRACE("md2l=" + std::to_string(c.md2l) + " mbmod=" + std::to_string(c.mbmod));
        g->p.md2l = c.md2l;
        g->p.mbmod = c.mbmod;
        tilmar::run_start(*g);
        const int steps = 30;
        source_steps(*g, steps);
        const int top = g->c.slide_len;
        int pos = 0, sum = 0, fixed = 0;
        for (int s = 0; s < steps; ++s) {
            const int row = top - s;
            if (++pos > c.md2l)
                pos = 1;
            ASSERT_EQ(g->k.md2_pos[row], pos);
            for (int i = 0; i < 3; ++i) {
                const int v = g->k.info_sym[row][i];
                if (c.mbmod > 0 && pos == c.md2l && i == 2) {
                    EXPECT_EQ(v, sum & 7) << "step " << s;
                    ++fixed;
                    sum = 0;
                } else {
                    sum += v;
                }
            }
        }
        EXPECT_EQ(fixed, c.mbmod > 0 && c.md2l > 0 ? steps / c.md2l : 0);
        EXPECT_EQ(g->k.md2_pos[top - steps], tilmar::unsent_row);
    }
}

TEST(Channel, ErrorFreeChannel)
{
    kt::capture cap;
    auto g = kt::make_j6(cap, {23, 40});
    tilmar::run_start(*g);
    for (int s = 0; s < 500; ++s)
        tilmar::run_step(*g);
    EXPECT_EQ(g->k.mc4[0], 500);
    EXPECT_EQ(g->k.mc4[1], 0);
    EXPECT_EQ(g->k.mc4[2], 0);
    EXPECT_EQ(g->k.ms4[2], 0);
    EXPECT_EQ(g->k.mcis4[0], 0);
    EXPECT_EQ(g->k.mc4[4], 0);
    for (int row = g->k.t + 1; row <= g->c.slide_len; ++row) {
        ASSERT_EQ(g->k.recv_sym[row][0], g->k.info_sym[row][0]);
        ASSERT_EQ(g->k.synd[row][0], 0);
    }
}

TEST(Channel, ErrorsInDifferenceRegister)
{
    // nopt = 0 records the same events as nopt = 1, in the register
    kt::capture cap;
    auto g = kt::make_program(2, 2, 8, {{0, 0, {0, 1}}, {1, 1, {0, 2}}}, {1}, cap);
    g->p.nnpp = 150;
    const int steps = 400;
    std::vector<int> errs;
    int events = 0;
    for (int nopt : {1, 0}) {
        g->p.nopt = nopt;
        tilmar::run_start(*g);
        source_steps(*g, steps);
        if (nopt == 1) {
            events = g->k.mc4[1];
            for (int s = 0; s < steps; ++s)
                for (int i = 0; i < 2; ++i) {
                    const int row = g->c.slide_len - s;
                    errs.push_back((g->k.recv_sym[row][i] - g->k.info_sym[row][i] + 8) & 7);
                }
            continue;
        }
        EXPECT_EQ(g->k.mc4[1], events);
        int nonzero = 0;
        size_t n = 0;
        for (int s = 0; s < steps; ++s)
            for (int i = 0; i < 2; ++i, ++n) {
                const int row = g->c.slide_len - s;
                ASSERT_EQ(g->k.recv_sym[row][i], g->k.info_sym[row][i]);
                ASSERT_EQ(g->k.diff_reg[row][i], errs[n]);
                nonzero += g->k.diff_reg[row][i] != 0;
            }
        EXPECT_EQ(nonzero, events);
        EXPECT_GT(events, 30);
    }
}

TEST(Channel, CheckNoiseSwitch)
{
    struct tcase {
        int nabc, nnpp, events; // events: -1 none, 1 every check symbol
    };
    kt::capture cap;
    auto g = kt::make_program(1, 3, 4, {{0, 0, {0}}}, {1}, cap);
    for (tcase c : {tcase{0, 988, -1}, tcase{0, 989, 1}, tcase{0, 0, -1}, tcase{1, 1000, 1}}) {
        SCOPED_TRACE("nabc=" + std::to_string(c.nabc) + " nnpp=" + std::to_string(c.nnpp));
        g->p.nabc = c.nabc;
        g->p.nnpp = c.nnpp;
        tilmar::run_start(*g);
        source_steps(*g, 100);
        EXPECT_EQ(g->k.mc4[2], c.events < 0 ? 0 : 300);
    }
}

TEST(Channel, EventRates)
{
    // information events at nnpp/1024, check events at nnpp/1000
    kt::capture cap;
    auto g = kt::make_program(2, 2, 4, {{0, 0, {0}}}, {1}, cap);
    g->p.nnpp = 100;
    tilmar::run_start(*g);
    const int steps = 50000;
    source_steps(*g, steps);
    const double n = 2.0 * steps;
    const double pi = 100.0 / 1024, pc = 100.0 / 1000;
    EXPECT_NEAR(g->k.mc4[1], n * pi, 5 * std::sqrt(n * pi * (1 - pi)));
    EXPECT_NEAR(g->k.mc4[2], n * pc, 5 * std::sqrt(n * pc * (1 - pc)));
    // the two rates differ by more than the bound: the draws are distinct
    EXPECT_GT(g->k.mc4[2] - g->k.mc4[1], 0);
}

TEST(Channel, SameNoiseWhateverTheCode)
{
    kt::capture cap;
    auto a = kt::make_program(2, 2, 4, {{0, 0, {0, 3}}, {1, 1, {0}}}, {1}, cap);
    a->p.nnpp = 300;
    a->p.infind = 0;
    tilmar::run_start(*a);
    source_steps(*a, 200);
    const mtd::shift_gen noise = a->gens.noise_gen;
    const int e1 = a->k.mc4[1], e2 = a->k.mc4[2];
    a->p.infind = 2;
    a->p.nopt = 0;
    a->c.kpr[1][1][0] = 1; // another code
    tilmar::run_start(*a);
    source_steps(*a, 200);
    EXPECT_EQ(a->gens.noise_gen.a, noise.a);
    EXPECT_EQ(a->gens.noise_gen.b, noise.b);
    EXPECT_EQ(a->k.mc4[1], e1);
    EXPECT_EQ(a->k.mc4[2], e2);
}

} // namespace

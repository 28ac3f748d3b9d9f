// Information source, concatenation parity, encoder and channel.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using tilmar::program;

namespace {

// The stages before the decoder, for n steps, without the decoder.
void source_steps(program& g, int n)
{
    for (int s = 0; s < n; ++s) {
        g.k.cnt.mc4[0] += g.p.nk;
        tilmar::kernel& k = g.k;
        tilmar::next_block_position(k.src, k.win, k.plan);
        tilmar::draw_information(k.src, k.win, k.plan, g.gens.info_gen);
        tilmar::encode(k.win, k.plan);
        const tilmar::channel_events e = tilmar::channel(k.win, k.plan, g.gens.noise_gen, g.gens.index_mask);
        k.cnt.mc4[1] += e.info;
        k.cnt.mc4[2] += e.check;
        g.k.win.t -= 1;
    }
}

// The information symbols of the run, step by step, branch by branch.
std::vector<int> sent(const program& g, int steps)
{
    std::vector<int> v;
    const int top = g.c.slide_len;
    for (int s = 0; s < steps; ++s)
        for (int i = 0; i < g.p.nk; ++i)
            v.push_back(g.k.win.info_sym[top - s][i]);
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
            g->k.src.cycle = 1;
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
    const int t = g->k.win.t + 1; // the last step's row
    EXPECT_EQ(g->k.win.par_sum[t][0], 5);
    EXPECT_EQ(g->k.win.par_sum[t][1], 3);
    EXPECT_EQ(g->k.win.synd[t][0], 8 - 5); // check symbol: minus the parity sum
    // an early step sees only the taps that reach into the run
    const int first = g->c.slide_len;
    EXPECT_EQ(g->k.win.par_sum[first][0], 1); // delay 0 of branch 0 only
    EXPECT_EQ(g->k.win.synd[first][1], 8 - 1);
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
            ASSERT_EQ(g->k.win.md2_pos[row], pos);
            for (int i = 0; i < 3; ++i) {
                const int v = g->k.win.info_sym[row][i];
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
        EXPECT_EQ(g->k.win.md2_pos[top - steps], tilmar::unsent_row);
    }
}

TEST(Channel, ErrorFreeChannel)
{
    kt::capture cap;
    auto g = kt::make_j6(cap, {23, 40});
    tilmar::run_start(*g);
    for (int s = 0; s < 500; ++s)
        tilmar::run_step(*g);
    EXPECT_EQ(g->k.cnt.mc4[0], 500);
    EXPECT_EQ(g->k.cnt.mc4[1], 0);
    EXPECT_EQ(g->k.cnt.mc4[2], 0);
    EXPECT_EQ(g->k.cnt.ms4[2], 0);
    EXPECT_EQ(g->k.cnt.mcis4[0], 0);
    EXPECT_EQ(g->k.cnt.mc4[4], 0);
    for (int row = g->k.win.t + 1; row <= g->c.slide_len; ++row) {
        ASSERT_EQ(g->k.win.recv_sym[row][0], g->k.win.info_sym[row][0]);
        ASSERT_EQ(g->k.win.synd[row][0], 0);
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
            events = g->k.cnt.mc4[1];
            for (int s = 0; s < steps; ++s)
                for (int i = 0; i < 2; ++i) {
                    const int row = g->c.slide_len - s;
                    errs.push_back((g->k.win.recv_sym[row][i] - g->k.win.info_sym[row][i] + 8) & 7);
                }
            continue;
        }
        EXPECT_EQ(g->k.cnt.mc4[1], events);
        int nonzero = 0;
        size_t n = 0;
        for (int s = 0; s < steps; ++s)
            for (int i = 0; i < 2; ++i, ++n) {
                const int row = g->c.slide_len - s;
                ASSERT_EQ(g->k.win.recv_sym[row][i], g->k.win.info_sym[row][i]);
                ASSERT_EQ(g->k.win.diff_reg[row][i], errs[n]);
                nonzero += g->k.win.diff_reg[row][i] != 0;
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
        EXPECT_EQ(g->k.cnt.mc4[2], c.events < 0 ? 0 : 300);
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
    EXPECT_NEAR(g->k.cnt.mc4[1], n * pi, 5 * std::sqrt(n * pi * (1 - pi)));
    EXPECT_NEAR(g->k.cnt.mc4[2], n * pc, 5 * std::sqrt(n * pc * (1 - pc)));
    // the two rates differ by more than the bound: the draws are distinct
    EXPECT_GT(g->k.cnt.mc4[2] - g->k.cnt.mc4[1], 0);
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
    const int e1 = a->k.cnt.mc4[1], e2 = a->k.cnt.mc4[2];
    a->p.infind = 2;
    a->p.nopt = 0;
    a->c.kpr[1][1][0] = 1; // another code
    tilmar::run_start(*a);
    source_steps(*a, 200);
    EXPECT_EQ(a->gens.noise_gen.a, noise.a);
    EXPECT_EQ(a->gens.noise_gen.b, noise.b);
    EXPECT_EQ(a->k.cnt.mc4[1], e1);
    EXPECT_EQ(a->k.cnt.mc4[2], e2);
}

// ---- the fast form of the channel against the reference, stage by stage

// Buffered draws of g's noise generator, as the first fast step starts them.
void start_draws(program& g)
{
    mtd::draws_start(g.k.noise.noise_draws, g.gens.noise_gen);
    g.k.draws_live = true;
}

// Steps of the channel stage alone at rows top, top - 1, ...: the reference
// form on one program, the fast form on the other.
void channel_both(program& ref, program& fast, int top, int steps)
{
    for (int s = 0; s < steps; ++s) {
        ref.k.win.t = top - s;
        fast.k.win.t = top - s;
        const tilmar::channel_events a =
            tilmar::channel(ref.k.win, ref.k.plan, ref.gens.noise_gen, ref.gens.index_mask);
        const tilmar::channel_events b =
            tilmar::channel_fast(fast.k.win, fast.k.plan, fast.k.noise, fast.gens.index_mask);
        ref.k.cnt.mc4[1] += a.info;
        ref.k.cnt.mc4[2] += a.check;
        fast.k.cnt.mc4[1] += b.info;
        fast.k.cnt.mc4[2] += b.check;
    }
    tilmar::settle_draws(fast);
}

void expect_same_channel(const program& ref, const program& fast, int top, int steps)
{
    const tilmar::kernel& a = ref.k;
    const tilmar::kernel& b = fast.k;
    for (int row = top - steps + 1; row <= top; ++row)
        for (int s = 0; s < a.win.synd.stride; ++s) {
            ASSERT_EQ(a.win.recv_sym[row][s], b.win.recv_sym[row][s]) << "row " << row << " slot " << s;
            ASSERT_EQ(a.win.diff_reg[row][s], b.win.diff_reg[row][s]) << "row " << row << " slot " << s;
            ASSERT_EQ(a.win.synd[row][s], b.win.synd[row][s]) << "row " << row << " slot " << s;
        }
    EXPECT_EQ(a.cnt.mc4[1], b.cnt.mc4[1]);
    EXPECT_EQ(a.cnt.mc4[2], b.cnt.mc4[2]);
    EXPECT_EQ(ref.gens.noise_gen.a, fast.gens.noise_gen.a);
    EXPECT_EQ(ref.gens.noise_gen.b, fast.gens.noise_gen.b);
}

TEST(Channel, FastFormGivesTheReferenceEvents)
{
    struct tcase {
        const char* name;
        int nq, nk, nr, nnpp, nopt, nabc;
        int32_t index_mask;
        int steps; // several blocks of buffered words in each case
    };
    const tcase cases[] = {
        {"binary", 2, 1, 1, 260, 1, 1, 1023, 3000},
        {"binary_low_rate", 2, 1, 1, 30, 1, 1, 1023, 3000},
        {"binary_error_free", 2, 1, 1, 0, 1, 1, 1023, 600},
        {"binary_every_symbol_register_mode", 2, 3, 2, 1024, 0, 1, 1023, 800},
        {"q4_negative_nnpp", 4, 2, 2, -5, 1, 1, 1023, 800},
        {"q8_two_by_one", 8, 2, 1, 100, 1, 1, 1023, 2000},
        {"q8_check_noise_off_above_988", 8, 1, 3, 990, 1, 0, 1023, 800},
        {"q16_check_noise_off_register_mode", 16, 2, 2, 500, 0, 0, 1023, 800},
        {"q2to20_forty_by_forty", 1 << 20, 40, 40, 600, 1, 1, 1023, 120},
        {"q2to30", 1 << 30, 2, 1, 300, 1, 1, 1023, 600},
        {"binary_index_mask_upper_bits_cut", 2, 2, 2, 200, 1, 1, 0x33F, 1500},
        {"binary_index_mask_without_rejections", 2, 1, 1, 200, 1, 1, 0x3E0, 1000},
        {"q8_index_mask_511", 8, 1, 1, 300, 0, 1, 511, 1500},
        {"binary_index_mask_all_bits", 2, 1, 2, 5000, 1, 1, -1, 1000},
    };
    kt::capture cap_ref, cap_fast;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<program> g[2];
        for (auto& p : g) {
            p = kt::make_program(c.nk, c.nr, c.nq, {{0, 0, {0}}}, {1}, p == g[0] ? cap_ref : cap_fast);
            p->p.nnpp = c.nnpp;
            p->p.nopt = c.nopt;
            p->p.nabc = c.nabc;
            p->p.kst = 977;
            tilmar::run_start(*p);
            p->gens.index_mask = c.index_mask;
            // sent symbols and check symbols of every row the steps write
            std::mt19937 rnd(5);
            const int top = p->c.slide_len;
            for (int row = top - c.steps + 1; row <= top; ++row)
                for (int s = 0; s < p->k.win.synd.stride; ++s) {
                    p->k.win.info_sym[row][s] = static_cast<int32_t>(rnd() & static_cast<uint32_t>(c.nq - 1));
                    p->k.win.synd[row][s] = static_cast<int32_t>(rnd() & 0x7FFFFFFF);
                }
        }
        start_draws(*g[1]);
        const int top = g[0]->c.slide_len;
        channel_both(*g[0], *g[1], top, c.steps);
        expect_same_channel(*g[0], *g[1], top, c.steps);
        if (c.nnpp > 0) {
            EXPECT_GT(g[0]->k.cnt.mc4[1] + g[0]->k.cnt.mc4[2], 0);
        }
    }
}

// A generator state, in the normal range, whose a words after the given
// steps have the wanted bits (the low ten bits select the ten-bit draw), or
// ASSERT failures in the caller's check when there is none.
// On such states the generator is linear over GF(2), so the state solves a
// linear system in its 52 bits.
struct bits_wanted {
    int step;       // the a after this many steps
    int32_t mask;   // bits of a AND 1023
    int32_t value;
};

// a AND 1023 that gives the ten-bit draw t (the half swap undoes itself)
int32_t index_of(int32_t t)
{
    return mtd::digit_swap[static_cast<size_t>(t)];
}

mtd::shift_gen state_giving(const std::vector<bits_wanted>& wants)
{
    int last = 0;
    for (const bits_wanted& w : wants)
        last = std::max(last, w.step);
    // words[i][k]: the a after k + 1 steps from the unit state i
    std::vector<std::vector<int32_t>> words(52, std::vector<int32_t>(static_cast<size_t>(last)));
    for (int i = 0; i < 52; ++i) {
        mtd::shift_gen u{};
        mtd::seed_gen(u, i < 21 ? 1 << i : 0, i < 21 ? 0 : 1 << (i - 21));
        for (int k = 0; k < last; ++k) {
            mtd::gen_step(u);
            words[static_cast<size_t>(i)][static_cast<size_t>(k)] = u.a;
        }
    }
    std::vector<uint64_t> rows;
    std::vector<int> rhs;
    for (const bits_wanted& w : wants)
        for (int bit = 0; bit < 10; ++bit)
            if (w.mask >> bit & 1) {
                uint64_t row = 0;
                for (int i = 0; i < 52; ++i)
                    row |= static_cast<uint64_t>(words[static_cast<size_t>(i)][static_cast<size_t>(w.step - 1)] >> bit & 1) << i;
                rows.push_back(row);
                rhs.push_back(w.value >> bit & 1);
            }
    // Gauss-Jordan elimination; free unknowns stay 0
    std::vector<int> pivot_of(rows.size(), -1);
    size_t r = 0;
    for (int col = 0; col < 52 && r < rows.size(); ++col) {
        size_t p = r;
        while (p < rows.size() && !(rows[p] >> col & 1))
            ++p;
        if (p == rows.size())
            continue;
        std::swap(rows[p], rows[r]);
        std::swap(rhs[p], rhs[r]);
        for (size_t q = 0; q < rows.size(); ++q)
            if (q != r && (rows[q] >> col & 1)) {
                rows[q] ^= rows[r];
                rhs[q] ^= rhs[r];
            }
        pivot_of[r] = col;
        ++r;
    }
    // free unknowns from a fixed pattern (all 0 could give the zero state,
    // which stays 0), then each pivot from its row
    uint64_t pivots = 0;
    for (size_t q = 0; q < r; ++q)
        pivots |= uint64_t{1} << pivot_of[q];
    uint64_t x = 0x5A5A5A5A5A5A5ull & ~pivots;
    for (size_t q = 0; q < r; ++q)
        x |= static_cast<uint64_t>(rhs[q] ^ (std::popcount(rows[q] & x) & 1)) << pivot_of[q];
    mtd::shift_gen g{};
    mtd::seed_gen(g, static_cast<int32_t>(x & 0x1FFFFF), static_cast<int32_t>(x >> 21));
    return g;
}

// r = 0 (the nine digits a multiple of 2^26: 067 108 864) starts the error
// value draw again, in an information try and in a check try, at the start
// of a block and across a block's end, for the flag form (NQ = 2) and the
// straight form (NQ = 16); and thirteen tries in a row with e = 0, more than
// the flags show at once.
TEST(Channel, FastFormRedrawsAZeroValue)
{
    using pattern = std::vector<bits_wanted> (*)(int at);
    // the first try of the information symbol gives r = 0
    const pattern info_zero = [](int at) {
        return std::vector<bits_wanted>{
            {at + 1, 1023, index_of(67)}, {at + 3, 1023, index_of(108)}, {at + 4, 1023, index_of(864)}};
    };
    // the first information try is kept (no rejection, odd d3: e != 0), the
    // first check try gives r = 0
    const pattern check_zero = [](int at) {
        return std::vector<bits_wanted>{{at + 1, 0x10, 0},
                                        {at + 3, 0x10, 0},
                                        {at + 4, 0x30, 0x20},
                                        {at + 8, 1023, index_of(67)},
                                        {at + 10, 1023, index_of(108)},
                                        {at + 11, 1023, index_of(864)}};
    };
    // thirteen information tries without rejection (a ten-bit draw whose
    // upper half is not 31) and with an even d3; 52 conditions on the 52
    // bits, one with a 1 so that the state is not 0
    const pattern even_tries = [](int at) {
        std::vector<bits_wanted> w{{at + 1, 0x3, 0x1}, {at + 3, 0x10, 0}, {at + 4, 0x30, 0}};
        for (int k = 1; k < 13; ++k) {
            w.push_back({at + 4 * k + 1, 0x10, 0});
            if (k < 12)
                w.push_back({at + 4 * k + 3, 0x10, 0});
            w.push_back({at + 4 * k + 4, 0x30, 0});
        }
        return w;
    };
    struct tcase {
        const char* name;
        int nq;
        pattern wanted;
        int skip; // words of the block used before the step
    };
    const tcase cases[] = {
        {"binary_information", 2, info_zero, 0},
        {"binary_check", 2, check_zero, 0},
        {"binary_information_across_the_block_end", 2, info_zero, mtd::draws_block - 2},
        {"binary_check_across_the_block_end", 2, check_zero, mtd::draws_block - 9},
        {"binary_thirteen_even_tries", 2, even_tries, 10},
        {"q16_information", 16, info_zero, 0},
        {"q16_check", 16, check_zero, 100},
        {"q16_check_across_the_block_end", 16, check_zero, mtd::draws_block - 10},
    };
    kt::capture cap_ref, cap_fast;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<bits_wanted> wants = c.wanted(c.skip);
        const mtd::shift_gen start = state_giving(wants);
        {
            mtd::shift_gen g = start;
            for (int k = 1; k <= wants.back().step; ++k) {
                mtd::gen_step(g);
                for (const bits_wanted& w : wants)
                    if (w.step == k) {
                        ASSERT_EQ(g.a & w.mask, w.value) << "step " << k;
                    }
                if (c.wanted == even_tries && k == c.skip + 51) {
                    // the one group left free above: no rejection either
                    ASSERT_LE(mtd::digit_swap[static_cast<size_t>(g.a & 1023)], 999);
                }
            }
        }
        std::unique_ptr<program> g[2];
        for (auto& p : g) {
            p = kt::make_program(1, 1, c.nq, {{0, 0, {0}}}, {1}, p == g[0] ? cap_ref : cap_fast);
            p->p.nnpp = 1000; // every event: the values show in the symbols
            tilmar::run_start(*p);
            p->gens.noise_gen = start;
        }
        for (int k = 0; k < c.skip; ++k)
            mtd::gen_step(g[0]->gens.noise_gen);
        start_draws(*g[1]);
        mtd::draws_refill(g[1]->k.noise.noise_draws); // a block in hand: the fast places from the first word
        g[1]->k.noise.noise_draws.pos = c.skip;
        const int top = g[0]->c.slide_len;
        channel_both(*g[0], *g[1], top, 3);
        expect_same_channel(*g[0], *g[1], top, 3);
    }
}

} // namespace

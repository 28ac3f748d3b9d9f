/*
 * Tests the seeded two-word shift generator and the draws built on it. gen_step advances the words
 * a and b by the number of rounds set in the generator, digit_swap exchanges the two five-bit
 * halves of a ten-bit value, and draw_tenbit and draw_milli turn steps into values. The tests pin
 * the states reached from seed (1, 7799), check that two three-round steps equal one six-round
 * step, that seeds sharing their low 21 bits give the same sequence, and that reseeding repeats
 * the draws. Each test builds its own generator through make, so no state passes between tests.
 */
#include "common/gen.h"

#include <gtest/gtest.h>

#include <set>

using namespace mtd;

namespace {

// rounds is set after seed_gen, so the round count passed in is the one gen_step uses.
shift_gen make(int32_t a, int32_t b, int rounds)
{
    shift_gen g;
    seed_gen(g, a, b);
    g.rounds = rounds;
    return g;
}

} // namespace

TEST(ShiftGen, SixRoundStepsFromSeedOne)
{
    // Fixed reference states: any change to gen_step's arithmetic shows up here first.
    shift_gen g = make(1, 7799, noise_rounds);
    gen_step(g);
    EXPECT_EQ(g.a, 844090);
    EXPECT_EQ(g.b, 3468188);
    gen_step(g);
    EXPECT_EQ(g.a, 1920590);
    EXPECT_EQ(g.b, 969625063);
}

TEST(ShiftGen, TwoThreeRoundStepsEqualOneSixRoundStep)
{
    shift_gen g = make(1, 7799, info_rounds);
    // The second three-round step lands on the state that the first six-round step reached in the
    // test above.
    gen_step(g);
    EXPECT_EQ(g.a, 1694723);
    EXPECT_EQ(g.b, 1052472);
    gen_step(g);
    EXPECT_EQ(g.a, 844090);
    EXPECT_EQ(g.b, 3468188);

    // The identity holds from any state, not only the seed.
    shift_gen six = make(123456, 7799, noise_rounds);
    shift_gen three = make(123456, 7799, info_rounds);
    for (int i = 0; i < 1000; ++i) {
        gen_step(six);
        gen_step(three);
        gen_step(three);
        ASSERT_EQ(six.a, three.a);
        ASSERT_EQ(six.b, three.b);
    }
}

TEST(ShiftGen, OnlyLowTwentyOneBitsOfSeedMatter)
{
    shift_gen ref = make(1, 7799, noise_rounds);
    // 2097153 is 2^21 + 1 and -2097151 is -2^21 + 1; in two's complement both have low 21 bits
    // equal to 1, the same as the reference seed.
    for (int32_t seed : {2097153, -2097151}) {
        shift_gen g = make(seed, 7799, noise_rounds);
        // Copying ref gives each seed a fresh start from the untouched reference state.
        shift_gen r = ref;
        for (int i = 0; i < 100; ++i) {
            gen_step(g);
            gen_step(r);
            ASSERT_EQ(g.a, r.a) << "seed " << seed;
            ASSERT_EQ(g.b, r.b) << "seed " << seed;
        }
    }
}

TEST(ShiftGen, NegativeSeedOfBUsesArithmeticShift)
{
    // b >> 21 sign-fills: with b = -1 the first round's U is all ones
    // XOR (T << 10), masked to 31 bits.
    shift_gen g = make(0, -1, 1);
    gen_step(g);
    const uint32_t t = 0u ^ 0xFFFFFFFFu;
    const uint32_t u = 0xFFFFFFFFu ^ (t << 10);
    EXPECT_EQ(g.a, 0x1FFFFF);
    EXPECT_EQ(static_cast<uint32_t>(g.b), u & 0x7FFFFFFFu);
}

TEST(DigitSwap, StatedEntriesAndPermutation)
{
    EXPECT_EQ(digit_swap[0], 0);
    EXPECT_EQ(digit_swap[1], 32);
    EXPECT_EQ(digit_swap[31], 992);
    EXPECT_EQ(digit_swap[32], 1);
    EXPECT_EQ(digit_swap[1023], 1023);
    // 1024 distinct values whose smallest is 0 and largest is 1023 prove that the table is a
    // permutation of 0..1023.
    std::set<int32_t> seen(digit_swap.begin(), digit_swap.end());
    EXPECT_EQ(seen.size(), 1024u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 1023);
    for (int k = 0; k < 1024; ++k) {
        // For example, k = 37 has halves 1 and 5 and maps to 5 * 32 + 1 = 161.
        ASSERT_EQ(digit_swap[k], (k % 32) * 32 + k / 32);
        ASSERT_EQ(mtd::swap_halves(k), digit_swap[k]) << k; // the computed entry
    }
}

TEST(Draws, TenbitCoversAllValuesAndMilliStaysBelowThousand)
{
    shift_gen g = make(1, 7799, noise_rounds);
    std::set<int32_t> tenbit;
    // 200000 draws give every one of the 1024 values a chance to appear.
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = draw_tenbit(g);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 1023);
        tenbit.insert(v);
    }
    EXPECT_EQ(tenbit.size(), 1024u);

    shift_gen h = make(5, 7799, noise_rounds);
    std::set<int32_t> milli;
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = draw_milli(h);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 999);
        milli.insert(v);
    }
    EXPECT_EQ(milli.size(), 1000u);
}

TEST(Draws, MilliRejectionCostsOneStepPerRejectedValue)
{
    shift_gen g = make(77, 7799, noise_rounds);
    // r replays draw_milli by hand: one step per candidate, and candidates above 999 are dropped.
    shift_gen r = g;
    const int32_t v = draw_milli(g);
    int steps = 0;
    int32_t w;
    do {
        gen_step(r);
        ++steps;
        w = digit_swap[r.a & 1023];
    } while (w > 999);
    EXPECT_EQ(v, w);
    // Equal final states show that draw_milli takes no hidden extra steps.
    EXPECT_EQ(g.a, r.a);
    EXPECT_EQ(g.b, r.b);
}

TEST(Draws, ReseedingReproducesTheSequence)
{
    shift_gen g = make(42, seed_b, noise_rounds);
    int32_t first[50];
    for (int32_t& v : first)
        v = draw_milli(g);
    // Reseeding an already used generator must restore the exact starting state.
    seed_gen(g, 42, seed_b);
    for (int32_t v : first)
        ASSERT_EQ(draw_milli(g), v);
}

#include "common/gen_fast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mtd;

namespace {


shift_gen make(int32_t a, int32_t b, int rounds)
{
    shift_gen g;
    seed_gen(g, a, b);
    g.rounds = rounds;
    return g;
}

void expect_same_gen(const shift_gen& x, const shift_gen& y)
{
    EXPECT_EQ(x.a, y.a);
    EXPECT_EQ(x.b, y.b);
    EXPECT_EQ(x.rounds, y.rounds);
    EXPECT_EQ(x.mask_a, y.mask_a);
    EXPECT_EQ(x.mask_b, y.mask_b);
}

// Compares count words and the final state of one set against the plain form.
void check_fill(isa set, const shift_gen& start, size_t count)
{
    std::vector<int32_t> want(count + 1, -7), got(count + 1, -7);
    shift_gen ref = start, g = start;
    gen_fill_plain(ref, want.data(), count);
    gen_fill_isa(set, g, got.data(), count);
    size_t first_diff = count + 1;
    for (size_t i = 0; i <= count && first_diff > count; ++i)
        if (want[i] != got[i])
            first_diff = i;
    EXPECT_EQ(first_diff, count + 1) << "first differing word " << first_diff;
    EXPECT_EQ(got[count], -7) << "wrote past the end";
    expect_same_gen(g, ref);
}

} // namespace

TEST(GenFast, PlainFillIsGenStep)
{
    shift_gen g = make(1, seed_b, noise_rounds);
    int32_t out[2];
    gen_fill_plain(g, out, 2);
    EXPECT_EQ(out[0], 844090);
    EXPECT_EQ(out[1], 1920590);
    EXPECT_EQ(g.b, 969625063);
}

TEST(GenFast, BestSetIsUsableAndNamed)
{
    EXPECT_TRUE(isa_usable(isa::plain));
    EXPECT_TRUE(isa_usable(isa::sse2));
    EXPECT_TRUE(isa_usable(gen_fill_set()));
    EXPECT_NE(gen_fill_set(), isa::plain);
    EXPECT_STREQ(isa_name(isa::avx512), "avx512");
    for (isa set : all_isas)
        EXPECT_EQ(draws_block % gen_block(set), 0u) << isa_name(set);
}

// Every set, both round counts, seeds inside and outside the normal range,
// counts around the block size; generators the fast form does not take are
// stepped plainly with the same result.
TEST(GenFast, EverySetMatchesPlainForm)
{
    struct seed_case {
        int32_t a, b;
    };
    const seed_case seeds[] = {
        {1, seed_b}, {0, 0}, {-2097151, seed_b}, {2097153, seed_b}, {0x1FFFFF, 0x7FFFFFFF},
        {123456, -1}, {-1, -1}, {977, 31337},
    };
    int tested = 0;
    for (isa set : all_isas) {
        if (!isa_usable(set))
            continue;
        ++tested;
        const size_t block = gen_block(set);
        const size_t counts[] = {0, 1, 2, block - 1, block, block + 1, 3 * block + 17, 50000};
        for (int rounds : {info_rounds, noise_rounds, 1, 4})
            for (const seed_case& s : seeds)
                for (size_t count : counts) {
                    SCOPED_TRACE(testing::Message() << isa_name(set) << " rounds " << rounds
                                                    << " seed " << s.a << "," << s.b << " count "
                                                    << count);
                    check_fill(set, make(s.a, s.b, rounds), count);
                }
        // Other masks: the plain form's arithmetic, whatever the set.
        shift_gen odd = make(5, seed_b, noise_rounds);
        odd.mask_a = 0xFFFF;
        check_fill(set, odd, 3 * block);
    }
    EXPECT_GE(tested, 2);
}

// Ten million steps and more of each round count from several seeds: every
// usable set against the plain form, compared a slice at a time.
TEST(GenFastLong, TenMillionStepsBitIdentical)
{
    constexpr size_t slice = 1 << 16;
    constexpr size_t slices = 160;   // 10,485,760 steps
    std::vector<int32_t> want(slice), got(slice);
    for (int rounds : {info_rounds, noise_rounds})
        for (int32_t seed : {1, 2026, -5}) {
            SCOPED_TRACE(testing::Message() << "rounds " << rounds << " seed " << seed);
            shift_gen ref = make(seed, seed_b, rounds);
            shift_gen gens[4];
            for (shift_gen& g : gens)
                g = ref;
            for (size_t k = 0; k < slices; ++k) {
                gen_fill_plain(ref, want.data(), slice);
                for (int i = 1; i < 4; ++i) {
                    if (!isa_usable(all_isas[i]))
                        continue;
                    gen_fill_isa(all_isas[i], gens[i], got.data(), slice);
                    ASSERT_TRUE(want == got) << isa_name(all_isas[i]) << " slice " << k;
                    ASSERT_EQ(gens[i].a, ref.a);
                    ASSERT_EQ(gens[i].b, ref.b);
                }
            }
        }
}

// The buffered source hands out what the generator itself would give, one
// kind of draw after another, and its state matches at every point: at the
// start, inside a block, at a block's end and after several blocks.
TEST(GenFast, DrawSourceFollowsTheGenerator)
{
    for (int rounds : {info_rounds, noise_rounds}) {
        SCOPED_TRACE(rounds);
        shift_gen g = make(-2097151, seed_b, rounds);
        static gen_draws d;
        draws_start(d, g);
        expect_same_gen(draws_state(d), g);

        const int stops[] = {1, 100, draws_block - 101, 1, draws_block, 3 * draws_block + 5};
        for (int n : stops) {
            for (int i = 0; i < n; ++i) {
                switch (i % 3) {
                case 0:
                    gen_step(g);
                    ASSERT_EQ(draws_next(d), g.a);
                    break;
                case 1:
                    ASSERT_EQ(draws_tenbit(d), draw_tenbit(g));
                    break;
                default:
                    ASSERT_EQ(draws_milli(d, 511), draw_milli(g, 511));
                    break;
                }
            }
            expect_same_gen(draws_state(d), g);
        }
    }
}

// The flags of a block against their definition, bit by bit, with every
// instruction set: index masks that keep, cut or widen the ten bits, low
// masks of one and several bits; the flag windows at places inside words,
// on word edges and at the block's last word; and when the flags stand for
// the block (a new block, other masks).
TEST(GenFast, BlockFlagsOfTheTenBitDraws)
{
    struct mask_case {
        int32_t index_mask, low_mask;
    };
    const mask_case masks[] = {{1023, 1}, {1023, 7}, {511, 3}, {0x3E0, 1}, {-1, 0x3FF}, {0x31F, 0}};
    static gen_draws d;
    draws_start(d, make(4242, seed_b, noise_rounds));
    draws_refill(d);
    for (const mask_case c : masks)
        for (isa set : all_isas) {
            SCOPED_TRACE(std::string(isa_name(set)) + " index " + std::to_string(c.index_mask) + " low " +
                         std::to_string(c.low_mask));
            draws_form_flags_isa(set, d, c.index_mask, c.low_mask);
            EXPECT_TRUE(draws_flags_ready(d, c.index_mask, c.low_mask));
            EXPECT_FALSE(draws_flags_ready(d, c.index_mask, c.low_mask + 1));
            EXPECT_FALSE(draws_flags_ready(d, c.index_mask ^ 1, c.low_mask));
            int rejected = 0;
            for (int s = 0; s < draws_block; ++s) {
                const int32_t t = digit_swap[static_cast<uint32_t>(d.a[s] & c.index_mask) & 1023u];
                ASSERT_EQ((d.milli_ok[s / 64] >> (s % 64)) & 1, t <= 999 ? 1u : 0u) << "step " << s;
                ASSERT_EQ((d.low_nz[s / 64] >> (s % 64)) & 1, (t & c.low_mask) != 0 ? 1u : 0u) << "step " << s;
                rejected += t > 999;
            }
            if (c.index_mask == 1023) {
                EXPECT_GT(rejected, 40); // about 24 in 1024
            }
            for (int pos : {0, 1, 63, 64, 100, draws_block - 64, draws_block - 5, draws_block - 1}) {
                const uint64_t w = draws_flag_window(d.milli_ok, pos);
                EXPECT_EQ(w >> 57, 0u);
                for (int k = 0; k < 57 && pos + k < draws_block; ++k)
                    ASSERT_EQ((w >> k) & 1, (d.milli_ok[(pos + k) / 64] >> ((pos + k) % 64)) & 1)
                        << "window at " << pos << " bit " << k;
            }
        }
    // a new block leaves the flags behind until they are formed again
    draws_refill(d);
    EXPECT_FALSE(draws_flags_ready(d, 0x31F, 0));
    draws_refill_flags(d, 1023, 1);
    EXPECT_TRUE(draws_flags_ready(d, 1023, 1));
}

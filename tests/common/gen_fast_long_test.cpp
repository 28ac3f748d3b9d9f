/*
 * Runs each vector instruction set's fill for more than ten million steps and checks it against
 * the plain fill. One reference generator is copied into one generator per set. Each slice is
 * filled once plainly and once by every usable set, so all generators advance in lockstep. Sets
 * the machine cannot run are skipped.
 */
#include "common/gen_fast.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mtd;

namespace {

// Entry 0 is the plain form, which the reference generator stands for, so the comparison loop
// starts at index 1.
constexpr gen_isa all_isas[] = {gen_isa::plain, gen_isa::sse2, gen_isa::avx2, gen_isa::avx512};

shift_gen make(int32_t a, int32_t b, int rounds)
{
    shift_gen g;
    seed_gen(g, a, b);
    g.rounds = rounds;
    return g;
}

} // namespace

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
                    if (!gen_isa_usable(all_isas[i]))
                        continue;
                    gen_fill_isa(all_isas[i], gens[i], got.data(), slice);
                    ASSERT_TRUE(want == got) << gen_isa_name(all_isas[i]) << " slice " << k;
                    // Equal words alone are not enough: the states must match too, or the next
                    // slice would start from a different place.
                    ASSERT_EQ(gens[i].a, ref.a);
                    ASSERT_EQ(gens[i].b, ref.b);
                }
            }
        }
}

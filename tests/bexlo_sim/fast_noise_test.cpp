// The noise pass with buffered generator words and the table cell search
// against its plain form: the same planes, counters and generator state.
#include "bexlo/noise.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

using namespace simtest;
using bexlo::nbeg;

// Runs the plain noise pass and the buffered one on two plane sets filled alike, each with its own
// copy of one seeded generator, then requires byte-equal received planes, equal counters mc4[0..2]
// and equal generator words afterwards.
TEST(BexloFastNoise, BufferedDrawsMatchPlainPass)
{
    struct noise_case {
        int nk, nr, an, ndkdd, kst;
        int mpch_shift;      // added to the table's MPCH
        bool disorder;       // bounds 5 and 6 swapped: not monotone
        int index_mask;
    };
    // The cases include a span of 0 rows, a negative seed, MPCH moved far up and down, a
    // non-monotone table and index masks 1023 and 511.
    const noise_case cases[] = {
        {1, 1, 2, 3000, 1234, 0, false, 1023}, {2, 3, 0, 10, 77, 0, false, 1023},
        {4, 4, 4, 0, -5, 0, false, 1023},      {3, 1, 2, 2000, 99, 40000, false, 1023},
        {1, 2, 0, 1500, 8, -50, true, 1023},   {1, 1, 2, 700, 1, 0, false, 511},
    };
    for (const noise_case& nc : cases) {
        SCOPED_TRACE("nk=" + std::to_string(nc.nk) + " nr=" + std::to_string(nc.nr) +
                     " AN=" + std::to_string(nc.an) + " ndkdd=" + std::to_string(nc.ndkdd));
        bexlo::bexlo_params p = small_params();
        p.nk = nc.nk;
        p.nr = nc.nr;
        p.ndkdd = nc.ndkdd;
        bexlo::channel_out ch = channel_at(nc.an);
        ch.MPCH += nc.mpch_shift;
        if (nc.disorder)
            std::swap(ch.bounds[5], ch.bounds[6]);

        bexlo::sim_planes a, b;
        // Rows run past the data span by bexlo::tail_rows, the same size make_planes allocates.
        const int32_t rows = nbeg + p.ndkdd + bexlo::tail_rows;
        ASSERT_TRUE(bexlo::alloc_planes(a, rows, p.nk, p.nr));
        ASSERT_TRUE(bexlo::alloc_planes(b, rows, p.nk, p.nr));
        // Both sets get the same fixed patterns derived from T, so any difference after the passes
        // comes from the passes alone.
        for (int32_t T = nbeg; T < rows; ++T) {
            for (int32_t i = 0; i < p.nk; ++i) {
                set_info(a, T, i, (T * 7 + i) % 3 == 0);
                set_info(b, T, i, (T * 7 + i) % 3 == 0);
            }
            for (int32_t r = 0; r < p.nr; ++r)
                bexlo::column(a, a.recv_check, r)[T] = bexlo::column(b, b.recv_check, r)[T] =
                    static_cast<int8_t>((T * 5 + r) % 4 == 1);   // par_sum
        }
        mtd::gen_pair ga, gb;
        mtd::seed_gen(ga.noise_gen, nc.kst, mtd::seed_b);
        ga.index_mask = nc.index_mask;
        // gb is copied after seeding and masking, so both passes start from one generator state
        // and any difference in draws shows in the final a and b words.
        gb = ga;
        bexlo::sim_counts ca, cb;
        bexlo::noise_rows_ref(p, ch, a, ca, ga);
        bexlo::noise_rows(p, ch, b, cb, gb);

        // Each symbol takes one byte, so a plane holds rows × branches bytes.
        const size_t ni = static_cast<size_t>(rows) * p.nk;
        const size_t nc_bytes = static_cast<size_t>(rows) * p.nr;
        EXPECT_EQ(std::memcmp(a.recv_info, b.recv_info, ni), 0);
        EXPECT_EQ(std::memcmp(a.recv_check, b.recv_check, nc_bytes), 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ca.mc4[k], cb.mc4[k]) << k;
        EXPECT_EQ(ga.noise_gen.a, gb.noise_gen.a);
        EXPECT_EQ(ga.noise_gen.b, gb.noise_gen.b);
        // Only spans above 100 rows must show inversions; the 0- and 10-row cases may invert
        // nothing.
        if (p.ndkdd > 100) {
            EXPECT_GT(ca.mc4[1] + ca.mc4[2], 0);   // the channel did invert symbols
        }
    }
}

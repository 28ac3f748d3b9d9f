// The decoder on small planes filled by hand: syndrome forming, which rows
// each iteration decides, the threshold, double inversion, and every form
// against the reference on random data.  The reference's full planes are
// checked against the expected values; every other form gives the same
// counters and dump rows (check_forms).
#include "bexlo/decoder.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace simtest;
using bexlo::nbeg;

namespace {

// Every row from nbeg on: received information 0 (as sent), own metric
// `own`, received check `check_bit` with metric `check_metric`.
void fill_uniform(bexlo::sim_planes& s, int own, int check_bit, int check_metric)
{
    for (int32_t T = nbeg; T < s.rows; ++T) {
        for (int32_t i = 0; i < s.nk; ++i)
            set_recv_info(s, T, i, 0, own);
        for (int32_t r = 0; r < s.nr; ++r)
            set_recv_check(s, T, r, check_bit, check_metric);
    }
}

} // namespace

// synd[T] = received check + the received information at every tap, mod 2,
// formed only for the decoded rows; ms4[0] is its weight.
TEST(BexloDecoder, SyndromeOfReceivedSymbols)
{
    bexlo::bexlo_params p = small_params();
    p.nk = 2;
    p.ndkdd = 10;
    set_taps(p, 0, 0, {0, 2});
    set_taps(p, 1, 0, {1});
    bexlo::sim_planes s;
    ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
    fill_uniform(s, 5, 0, 3);
    set_recv_info(s, nbeg, 0, 1, 5);
    set_recv_info(s, nbeg + 1, 1, 1, 5);
    set_recv_check(s, nbeg + 2, 0, 1, 3);
    set_recv_info(s, nbeg + 10, 0, 1, 5);   // first row after the decoded span
    bexlo::ref_planes w;
    bexlo::sim_counts c;
    check_forms(p, s, false, w, c);
    const int expect[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t <= 10; ++t)
        EXPECT_EQ(bexlo::check_at(w, w.synd, nbeg + t, 0), expect[t]) << t;
    EXPECT_EQ(c.ms4[0], 2);
}

// Iteration 0 at delay d decides rows nbeg + 1 .. nbeg + ndkdd - 1 - d, each
// once: never row nbeg, never the last d rows; every decision is counted.
TEST(BexloDecoder, RowsEachIterationDecides)
{
    for (int d : {0, 3, 50, 199, 250}) {
        SCOPED_TRACE("d=" + std::to_string(d));
        bexlo::bexlo_params p = small_params();
        p.ndkdd = 200;
        p.iterat = 1;
        p.decp[1] = d;
        p.nmst[0] = 0;
        p.nwwb[0] = 1;
        set_taps(p, 0, 0, {0});
        bexlo::sim_planes s;
        ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
        fill_uniform(s, 1, 1, 15);   // L = -1 + 15: every decided symbol inverts
        bexlo::ref_planes w;
        bexlo::sim_counts c;
        check_forms(p, s, true, w, c);
        const int last = p.ndkdd - 1 - d;   // last decided t
        for (int t = -5; t < p.ndkdd + 5; ++t) {
            const int expect = t >= 1 && t <= last ? 1 : 0;
            ASSERT_EQ(bexlo::info_at(w, w.diff_reg, nbeg + t, 0), expect) << t;
            ASSERT_EQ(bexlo::info_at(w, w.recv_sym, nbeg + t, 0), expect) << t;
        }
        EXPECT_EQ(c.mc4[5], last > 0 ? last : 0);
        EXPECT_EQ(c.mc4[6], 0);
    }
}

// One decision (row nbeg + 1, taps 0, 1, 2): L = -own * w + sum of
// (+metric for a violated check, -metric for a satisfied one) inverts only
// when L > 2 * nmst.
TEST(BexloDecoder, ThresholdIsStrict)
{
    struct thr_case {
        int own, w;
        int bits[3], metrics[3];
        int nmst;
        bool inverts;
        bool pipelined;   // the weight leaves every vote within 16 bits
    };
    const thr_case cases[] = {
        {1, 1, {1, 1, 1}, {15, 15, 15}, 22, false, true},   // L = 44 = 2 * 22
        {1, 1, {1, 1, 1}, {15, 15, 15}, 21, true, true},
        {15, 1, {1, 1, 0}, {15, 15, 1}, 7, false, true},    // own metric 15: L = -15 + 30 - 1 = 14
        {15, 1, {1, 1, 0}, {15, 15, 1}, 6, true, true},
        {15, 2, {1, 1, 1}, {15, 15, 15}, 7, true, true},     // L = -30 + 45 = 15
        {15, 3, {1, 1, 1}, {15, 15, 15}, 0, false, true},    // L = 0
        {1, 1, {0, 0, 0}, {1, 1, 1}, 0, false, true},        // all satisfied: L < 0
        {1, 1, {0, 0, 0}, {1, 1, 1}, -3, true, true},        // L = -4 > -6
        {15, 2000000000, {1, 1, 1}, {15, 15, 15}, 0, false, false},   // no 32-bit wrap
        {1, -2000000000, {0, 0, 0}, {1, 1, 1}, 2000000000, false, false},
    };
    for (const thr_case& tc : cases) {
        SCOPED_TRACE("own=" + std::to_string(tc.own) + " w=" + std::to_string(tc.w) +
                     " nmst=" + std::to_string(tc.nmst));
        bexlo::bexlo_params p = small_params();
        p.ndkdd = 2;
        p.iterat = 1;
        p.decp[1] = 0;
        p.nmst[0] = tc.nmst;
        p.nwwb[0] = tc.w;
        set_taps(p, 0, 0, {0, 1, 2});
        bexlo::sim_planes s;
        ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
        fill_uniform(s, 1, 0, 1);
        set_recv_info(s, nbeg + 1, 0, 0, tc.own);
        for (int e = 0; e < 3; ++e)
            set_recv_check(s, nbeg + 1 + e, 0, tc.bits[e], tc.metrics[e]);
        bexlo::ref_planes w;
        bexlo::sim_counts c;
        check_forms(p, s, tc.pipelined, w, c);
        const int inv = tc.inverts ? 1 : 0;
        EXPECT_EQ(bexlo::info_at(w, w.diff_reg, nbeg + 1, 0), inv);
        EXPECT_EQ(bexlo::info_at(w, w.recv_sym, nbeg + 1, 0), inv);
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(bexlo::check_at(w, w.synd, nbeg + 1 + e, 0), tc.bits[e] ^ inv) << e;
        EXPECT_EQ(c.mc4[5], inv);
    }
}

// Iteration 0 inverts a symbol, iteration 1 (heavier own weight) inverts it
// back: decision, difference bit and syndrome return to what they were.
TEST(BexloDecoder, SecondInversionRestores)
{
    bexlo::bexlo_params p = small_params();
    p.nk = 2;
    p.nr = 2;
    p.ndkdd = 2;
    p.iterat = 2;
    p.decp[1] = p.decp[2] = 0;
    p.nwwb[0] = 1;
    p.nwwb[1] = 20;
    for (int i = 0; i < 2; ++i)
        set_taps(p, i, i, {0});   // branch i checked by check branch i only
    bexlo::sim_planes s;
    ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
    fill_uniform(s, 1, 1, 15);   // iteration 0: L = 14; iteration 1: L = 20 - 15
    set_info(s, nbeg + 1, 1, 1);   // branch 1 was sent as 1
    bexlo::ref_planes w;
    bexlo::sim_counts c;
    check_forms(p, s, true, w, c);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bexlo::info_at(w, w.diff_reg, nbeg + 1, i), 0);
        EXPECT_EQ(bexlo::info_at(w, w.recv_sym, nbeg + 1, i), 0);
        EXPECT_EQ(bexlo::check_at(w, w.synd, nbeg + 1, i), 1);
    }
    EXPECT_EQ(c.mc4[5], 1);   // after iteration 0 branch 0 is wrong, branch 1 right
    EXPECT_EQ(c.mc4[6], 1);   // after iteration 1 the reverse
}

// Every form against the reference on random received data, over a table of
// codes and schedules with delays at random (mostly closer than the longest
// tap: the general form's shapes).
TEST(BexloDecoder, GeneralFormMatchesReference)
{
    struct code_case {
        int nk, nr, iterat, taps;
        int max_delay;
        int nmst, nwwb;
    };
    const code_case cases[] = {
        {1, 1, 1, 4, 30, 0, 1},  {1, 1, 5, 5, 60, 2, 1},   {2, 1, 3, 3, 40, 0, 2},
        {1, 3, 4, 5, 100, 5, 1}, {4, 4, 19, 5, 200, 1, 1}, {3, 2, 6, 2, 20, -4, 0},
        {2, 2, 3, 0, 10, 0, 1},  {4, 1, 8, 5, 49999, 3, 3},
    };
    std::mt19937 rng(2026);
    for (const code_case& cc : cases) {
        SCOPED_TRACE("nk=" + std::to_string(cc.nk) + " nr=" + std::to_string(cc.nr) +
                     " iterat=" + std::to_string(cc.iterat));
        bexlo::bexlo_params p = small_params();
        p.nk = cc.nk;
        p.nr = cc.nr;
        p.ndkdd = 3000;
        p.iterat = cc.iterat;
        random_taps(p, rng, cc.max_delay, [&](int j) { return j < cc.taps; });
        for (int k = 0; k < cc.iterat; ++k) {
            p.decp[k + 1] = static_cast<int32_t>(rng() % 400);
            p.nmst[k] = cc.nmst + static_cast<int32_t>(rng() % 3);
            p.nwwb[k] = cc.nwwb;
        }
        p.decp[cc.iterat] = 5000;   // the last iteration never reaches a row
        bexlo::sim_planes s;
        ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
        for (int32_t T = nbeg; T < s.rows; ++T) {
            for (int32_t i = 0; i < cc.nk; ++i) {
                const int sent = static_cast<int>(rng() & 1);
                set_info(s, T, i, sent);
                set_recv_info(s, T, i, sent ^ (rng() % 10 == 0 ? 1 : 0),
                              static_cast<int>(1 + 2 * (rng() % 8)));
            }
            for (int32_t r = 0; r < cc.nr; ++r)
                set_recv_check(s, T, r, static_cast<int>(rng() & 1),
                               static_cast<int>(1 + 2 * (rng() % 8)));
        }
        bexlo::ref_planes w;
        bexlo::sim_counts c;
        check_forms(p, s, bexlo::pipeline_shape(p, s), w, c);
        if (cc.taps > 0 && cc.iterat > 1) {
            EXPECT_GT(c.mc4[5], 0);   // the decoder did decide
        }
        EXPECT_EQ(c.mc4[5 + cc.iterat - 1], 0);   // the unreachable last iteration
    }
}

// Channel cells and metrics of the noise pass, and the encoder on a hand-set
// information plane.
#include "bexlo/coder.h"
#include "bexlo/noise.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace simtest;
using bexlo::nbeg;

// The cell of u is the first j with u < bounds[j] (strictly), 16 past them
// all; the metric is |17 - 2j|.
TEST(BexloCoder, CellsAndMetrics)
{
    const bexlo::channel_out ch = channel_at(0);
    struct cell_case {
        int32_t u, cell, metric;
    };
    const cell_case cases[] = {
        {0, 1, 15},       {49, 1, 15},       {50, 2, 13},      {78646, 8, 1},
        {78647, 9, 1},    {499999, 12, 7},   {500000, 13, 9},  {855579, 16, 15},
        {999999, 16, 15}, {855578, 15, 13},
    };
    for (const cell_case& cc : cases) {
        EXPECT_EQ(bexlo::channel_cell(cc.u, ch.bounds), cc.cell) << cc.u;
        EXPECT_EQ(bexlo::cell_metric(cc.cell), cc.metric) << cc.u;
    }
}

// The table-helped search finds the same cell as the plain one for every u.
TEST(BexloCoder, TableSearchMatchesPlainSearch)
{
    bexlo::channel_out tables[5] = {channel_at(0), channel_at(2), channel_at(4)};
    for (int k = 1; k <= 16; ++k)
        tables[3].bounds[k] = k <= 8 ? 0 : 1000000;            // everything in cell 9
    for (int k = 1; k <= 16; ++k)
        tables[4].bounds[k] = 1000 * k + (k % 3) * 999;        // several cells a thousand
    for (const bexlo::channel_out& ch : tables) {
        bexlo::cell_table tab;
        bexlo::make_cell_table(tab, ch.bounds);
        int bad = 0;
        for (int32_t u = 0; u < 1000000; ++u)
            bad += bexlo::table_cell(tab, u / 1000, u, ch.bounds) !=
                   bexlo::channel_cell(u, ch.bounds);
        EXPECT_EQ(bad, 0);
    }
}

// par_sum[T][r] = sum of info_sym[T - d][i] over the taps d of every (i, r),
// mod 2; rows from nbeg + ndkdd on stay 0; the dumps show column 0.
TEST(BexloCoder, EncoderSumsTapsModTwo)
{
    bexlo::bexlo_params p = small_params();
    p.nk = 2;
    p.nr = 2;
    p.ndkdd = 6;
    set_taps(p, 0, 0, {0, 2});
    set_taps(p, 1, 0, {1});
    set_taps(p, 0, 1, {});   // an empty polynomial adds nothing
    set_taps(p, 1, 1, {0, 3});
    bexlo::sim_planes s;
    ASSERT_TRUE(bexlo::alloc_planes(s, nbeg + 100, 2, 2));
    const int info0[8] = {1, 0, 1, 1, 0, 0, 1, 1};
    const int info1[8] = {0, 1, 1, 0, 0, 1, 1, 1};
    for (int t = 0; t < 8; ++t) {
        set_info(s, nbeg + t, 0, info0[t]);
        set_info(s, nbeg + t, 1, info1[t]);
    }
    mtd::out_pair out;
    out.con = std::tmpfile();
    out.tr = std::tmpfile();
    bexlo::encode(p, s, out);
    const std::string tr = read_all(out.tr);
    read_all(out.con);
    auto i0 = [&](int t) { return t < 0 ? 0 : info0[t]; };
    auto i1 = [&](int t) { return t < 0 ? 0 : info1[t]; };
    std::vector<long> isag(60, 0);
    for (int t = 0; t < 8; ++t) {
        const int c0 = t < 6 ? (i0(t) + i0(t - 2) + i1(t - 1)) & 1 : 0;
        const int c1 = t < 6 ? (i1(t) + i1(t - 3)) & 1 : 0;
        EXPECT_EQ(bexlo::column(s, s.recv_check, 0)[nbeg + t], c0) << t;
        EXPECT_EQ(bexlo::column(s, s.recv_check, 1)[nbeg + t], c1) << t;
        isag[5 + t] = c0;
    }
    EXPECT_EQ(ints_after(tr, " \n  isag -", 60), isag);
    std::vector<long> infg(60, 0);
    for (int t = 0; t < 8; ++t)
        infg[5 + t] = info0[t];
    EXPECT_EQ(ints_after(tr, " \n  infg -", 60), infg);
}

// The block-wise encoder against the plain one on random information, for
// spans that end inside a block and on its edge, and taps far and near.
TEST(BexloCoder, BlockEncoderMatchesPlainEncoder)
{
    struct enc_case {
        int nk, nr, ndkdd;
        int max_delay;
    };
    const enc_case cases[] = {{1, 1, 9000, 200}, {4, 4, 4096, 49999}, {2, 3, 4097, 7}, {3, 1, 15, 3}};
    std::mt19937 rng(16);
    for (const enc_case& ec : cases) {
        SCOPED_TRACE("nk=" + std::to_string(ec.nk) + " nr=" + std::to_string(ec.nr) +
                     " ndkdd=" + std::to_string(ec.ndkdd));
        bexlo::bexlo_params p = small_params();
        p.nk = ec.nk;
        p.nr = ec.nr;
        p.ndkdd = ec.ndkdd;
        // The bound is drawn again before each tap.
        random_taps(p, rng, ec.max_delay, [&](int j) { return j < static_cast<int>(rng() % 6); });
        bexlo::sim_planes a, b;
        const int32_t rows = nbeg + ec.ndkdd + 100;
        ASSERT_TRUE(bexlo::alloc_planes(a, rows, ec.nk, ec.nr));
        ASSERT_TRUE(bexlo::alloc_planes(b, rows, ec.nk, ec.nr));
        for (int32_t T = nbeg; T < rows; ++T)
            for (int i = 0; i < ec.nk; ++i) {
                const int v = static_cast<int>(rng() & 1);
                set_info(a, T, i, v);
                set_info(b, T, i, v);
            }
        bexlo::encode_rows_ref(p, a);
        bexlo::encode_rows(p, b);
        EXPECT_TRUE(std::equal(a.recv_check, a.recv_check + static_cast<size_t>(rows) * ec.nr,
                               b.recv_check));
    }
}

// Code construction: delay schedule, slide length and J-sequence table.
#include "echo_capture.h"

#include "tilmar/code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tilmar;
using namespace tilmar_test;

TEST(Code, PassScheduleBoundsTheGapsBetweenDelays)
{
    // md2l 4 and length 8 give the bound 14: 10 20 50 52 become 10 20 34 48.
    tilmar_params p;
    p.md2l = 4;
    p.itert = 4;
    auto c = std::make_unique<code_desc>();
    c->length = 8;
    const int32_t delays[] = {10, 20, 50, 52};
    for (int k = 0; k < 4; ++k)
        c->npdcr[k + 1] = delays[k];
    for (int k = 5; k <= 100; ++k)
        c->npdcr[k] = 52 + 100 * k;   // far apart: each bounded to the previous + 14
    echo_capture e;
    pass_schedule(e.out, p, *c);
    e.finish();
    EXPECT_EQ(c->npdcr[0], 1);
    EXPECT_EQ(c->npdcr[1], 10);
    EXPECT_EQ(c->npdcr[2], 20);
    EXPECT_EQ(c->npdcr[3], 34);
    EXPECT_EQ(c->npdcr[4], 48);
    EXPECT_EQ(c->npdcr[5], 62);
    EXPECT_EQ(c->npdcr[99], 48 + 95 * 14);
    EXPECT_EQ(c->npdcr[100], 52 + 100 * 100);   // never bounded
    EXPECT_EQ(e.tr, " \n  1-st decoder  npdcr[0]=1  npdcr[1]=10    npdcr[2]=20         "
                    " \n  slide length is       237852 bits    ");
    EXPECT_EQ(e.con, " \n  slide length is       237852 bits    ");
    EXPECT_EQ(form_slide_len(p, *c), 2 * (119002 - 8) - 48);
    EXPECT_EQ(c->slide_len, 237940);

    // A second pass changes nothing more.
    int32_t before[101];
    std::copy(std::begin(c->npdcr), std::end(c->npdcr), before);
    bound_delays(p, *c);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(c->npdcr)));
}

TEST(Code, PassScheduleLeavesTheFirstAndLastDelay)
{
    tilmar_params p;
    p.md2l = 0;
    p.itert = 1;
    auto c = std::make_unique<code_desc>();
    c->length = 0;   // bound 2
    c->npdcr[0] = 77;
    c->npdcr[1] = 500;
    c->npdcr[2] = 501;   // gap 1: kept
    c->npdcr[3] = 503;   // gap 2: bounded to 503 (unchanged value)
    c->npdcr[4] = 900;
    c->npdcr[100] = 5;   // a fall is never bounded
    bound_delays(p, *c);
    EXPECT_EQ(c->npdcr[0], 1);
    EXPECT_EQ(c->npdcr[1], 500);
    EXPECT_EQ(c->npdcr[2], 501);
    EXPECT_EQ(c->npdcr[3], 503);
    EXPECT_EQ(c->npdcr[4], 505);
    EXPECT_EQ(c->npdcr[5], 0);
    EXPECT_EQ(c->npdcr[100], 5);
}

TEST(Code, JSequenceCountsTheChecksEachIterationCanUse)
{
    tilmar_params p;
    p.nk = 2;
    p.nr = 2;
    p.itert = 3;
    auto c = std::make_unique<code_desc>();
    // Branch 0: (0, 2, 5) to check 0, (1) to check 1; branch 1: (7) to check
    // 0, and a pair without taps whose delay plane holds 0.
    c->kpr[1][0][0] = 3;
    c->kpr[2][0][0] = 0;
    c->kpr[3][0][0] = 2;
    c->kpr[4][0][0] = 5;
    c->kpr[1][0][1] = 1;
    c->kpr[2][0][1] = 1;
    c->kpr[1][1][0] = 1;
    c->kpr[2][1][0] = 7;
    c->kpr[1][1][1] = 0;
    c->kpr[2][1][1] = 0;
    c->npdcr[1] = 1;
    c->npdcr[2] = 5;
    c->npdcr[3] = 7;
    c->jseq[50][50] = 9;   // stale entries are cleared
    form_jseq(p, *c);
    EXPECT_EQ(c->jseq[0][0], 1);
    EXPECT_EQ(c->jseq[0][1], 2);
    EXPECT_EQ(c->jseq[0][2], 0);
    EXPECT_EQ(c->jseq[1][0], 0);
    EXPECT_EQ(c->jseq[2][0], 0);
    EXPECT_EQ(c->jseq[3][0], 2);   // delay 1: taps 0 and 1
    EXPECT_EQ(c->jseq[3][1], 0);   // smaller than every delay of branch 1
    EXPECT_EQ(c->jseq[4][0], 4);
    EXPECT_EQ(c->jseq[4][1], 0);
    EXPECT_EQ(c->jseq[5][0], 4);
    EXPECT_EQ(c->jseq[5][1], 1);
    EXPECT_EQ(c->jseq[50][50], 0);
}

// Decisions of the multithreshold decoder on hand-built windows, and the
// decoder at work on a self-orthogonal code.
#include "fixture.h"

#include "common/isa.h"
#include "tilmar/kernel/decoder/decoder.h"
#include "tilmar/kernel/decoder/lane_tables.h"
#include "tilmar/kernel/decoder/shared.h"
#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

#include <random>

using tilmar::program;

namespace {

// nk = 1, nr = 2 over NQ = 4; checks (0,0) at delays 0 and 2, (0,1) at 0 and 3.
// Row r = t + D is decided; its components are at rows r, r - 2 (branch 0)
// and r, r - 3 (branch 1).
struct decision {
    kt::capture cap;
    std::unique_ptr<program> g;
    int t = 1000, D = 5, r = 1005;

    explicit decision(int nq = 4)
    {
        g = kt::make_program(1, 2, nq, {{0, 0, {0, 2}}, {0, 1, {0, 3}}}, {5}, cap);
        reset();
    }
    // clears the rows around the decision and the counters
    void reset()
    {
        tilmar::kernel& k = g->k;
        k.win.t = t;
        for (int row = 990; row < 1020; ++row) {
            k.win.md2_pos[row] = 1;
            for (int s = 0; s < 2; ++s)
                k.win.info_sym[row][s] = k.win.recv_sym[row][s] = k.win.diff_reg[row][s] = k.win.synd[row][s] = 0;
        }
        for (int x = 0; x < 4; ++x)
            k.cnt.mcis4[x] = k.cnt.mcpis4[x] = 0;
    }
    // register, component values in vote order (0/0, 0/2, 1/0, 1/3)
    void set(int reg, int a, int b, int c, int d, int weight_kdp = 0, int margin = 0,
             int excluded = 0)
    {
        g->dp.kdp[0] = weight_kdp;
        g->dp.kdp[200] = margin;
        g->dp.kdp[20] = excluded; // 5 * ndlt + k, class 0
        kt::form_plan(*g);
        g->k.win.diff_reg[r][0] = reg;
        g->k.win.synd[r][0] = a;
        g->k.win.synd[r - 2][0] = b;
        g->k.win.synd[r][1] = c;
        g->k.win.synd[r - 3][1] = d;
    }
    bool decide()
    {
        tilmar::kernel& k = g->k;
        tilmar::collect_votes(k.dec, k.win, k.plan, 0, 0, r);
        tilmar::tally_votes(k.dec, k.plan, 0);
        const bool inv = tilmar::inversion_due(k.dec, k.win, k.plan, 0, r);
        if (inv)
            tilmar::invert(k.dec, k.win, k.cnt, k.plan, 0, 0, r);
        return inv;
    }
};

TEST(Decoder, VoteTableWinnerAndRunnerUp)
{
    struct tcase {
        const char* name;
        int reg, a, b, c, d, kdpw, margin, excluded;
        int njnn2, entries, nmaxgl, nvwalue, nmax2, nvwalue2;
        bool inverted;
    };
    const tcase cases[] = {
        {"error free", 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 5, 0, -39, -78, false},
        {"all components h", 0, 2, 2, 2, 2, 0, 0, 0, 4, 2, 4, 2, 1, 0, true},
        {"njnn2 - w equals the margin", 0, 2, 2, 2, 2, 0, 3, 0, 4, 2, 4, 2, 1, 0, false},
        {"register heavier", 0, 2, 2, 2, 2, 3, 0, 0, 4, 2, 4, 0, 4, 2, false},
        {"tie goes to the register", 1, 3, 1, 3, 0, 0, 0, 0, 4, 3, 2, 1, 2, 3, false},
        {"tie between components", 0, 3, 1, 3, 1, -1, 0, 0, 4, 3, 2, 3, 2, 1, false},
        {"all votes nonzero h", 2, 2, 2, 2, 2, 0, 0, 0, 4, 1, 5, 2, -39, -78, true},
        {"only the register votes", 3, 1, 1, 1, 1, 0, 39, 2, 0, 1, 1, 3, -39, -78, true},
        {"register alone within margin", 3, 1, 1, 1, 1, 0, 40, 2, 0, 1, 1, 3, -39, -78, false},
        {"more excluded than branches", 3, 1, 1, 1, 1, 0, 0, 7, 0, 1, 1, 3, -39, -78, true},
        {"negative weight, no votes", 1, 0, 0, 0, 0, -31, 0, 2, 0, 1, -23, -43, -30, 1, false},
        {"negative margin counts as 0", 0, 1, 1, 0, 0, -1, -9, 0, 4, 2, 2, 0, 2, 1, false},
    };
    decision d;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        d.reset();
        d.set(c.reg, c.a, c.b, c.c, c.d, c.kdpw, c.margin, c.excluded);
        const bool inv = d.decide();
        const tilmar::kernel& k = d.g->k;
        EXPECT_EQ(k.dec.njnn2, c.njnn2);
        EXPECT_EQ(k.dec.vote_entries, c.entries);
        EXPECT_EQ(k.dec.nmaxgl, c.nmaxgl);
        EXPECT_EQ(k.dec.nvwalue, c.nvwalue);
        EXPECT_EQ(k.dec.nmax2, c.nmax2);
        EXPECT_EQ(k.dec.nvwalue2, c.nvwalue2);
        EXPECT_EQ(inv, c.inverted);
        EXPECT_EQ(k.cnt.mcis4[0], inv ? 1 : 0);
        EXPECT_EQ(k.cnt.mcis4[3], inv ? 1 : 0);
    }
}

TEST(Decoder, InversionCorrectsEveryComponent)
{
    // branch 1 is excluded from voting but its components are corrected too
    decision d;
    d.g->k.win.info_sym[d.r][0] = 1;
    d.g->k.win.recv_sym[d.r][0] = 3; // received with error 2
    d.set(0, 2, 2, 1, 3, 0, 0, 1);
    ASSERT_TRUE(d.decide());
    const tilmar::kernel& k = d.g->k;
    EXPECT_EQ(k.dec.njnn2, 2);
    EXPECT_EQ(k.win.synd[d.r][0], 0);
    EXPECT_EQ(k.win.synd[d.r - 2][0], 0);
    EXPECT_EQ(k.win.synd[d.r][1], 3);     // 1 - 2 mod 4
    EXPECT_EQ(k.win.synd[d.r - 3][1], 1); // 3 - 2 mod 4
    EXPECT_EQ(k.win.diff_reg[d.r][0], 2); // decision minus received: -2 mod 4
    EXPECT_EQ(k.win.recv_sym[d.r][0], 1);
    EXPECT_EQ(k.cnt.mcpis4[0], 1);
    EXPECT_EQ(k.cnt.mcpis4[3], 1);
}

TEST(Decoder, UnsentRowIsNeverInverted)
{
    decision d;
    d.set(2, 2, 2, 2, 2);
    d.g->k.win.md2_pos[d.r] = tilmar::unsent_row;
    EXPECT_FALSE(d.decide());
    EXPECT_EQ(d.g->k.dec.nmaxgl, 5);
    EXPECT_EQ(d.g->k.win.diff_reg[d.r][0], 2);
}

TEST(Decoder, FutureComponentsDoNotVote)
{
    // with delay 2 the tap at delay 3 reaches a row not yet formed
    decision d;
    d.g->c.npdcr[1] = 2;
    d.r = d.t + 2;
    d.set(0, 1, 1, 1, 1);
    d.decide();
    EXPECT_EQ(d.g->k.dec.njnn2, 3);
    EXPECT_EQ(d.g->k.dec.vote_copy[0], 0);
    EXPECT_EQ(d.g->k.win.synd[d.r - 3][1], 1); // row t - 1: untouched by the inversion
}

TEST(Decoder, BinaryMajorityRule)
{
    // NQ = 2: invert exactly when the ones outnumber the zeros, the register
    // (0) counted w times
    decision d(2);
    for (int w = 1; w <= 3; ++w)
        for (int bits = 0; bits < 16; ++bits) {
            d.reset();
            const int v[4] = {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
            d.g->k.win.recv_sym[d.r][0] = 1;
            d.set(0, v[0], v[1], v[2], v[3], w - 1);
            const int ones = v[0] + v[1] + v[2] + v[3];
            SCOPED_TRACE("w=" + std::to_string(w) + " bits=" + std::to_string(bits));
            ASSERT_EQ(d.decide(), ones > w + 4 - ones);
            if (ones > w + 4 - ones) {
                EXPECT_EQ(d.g->k.win.recv_sym[d.r][0], 0);
                EXPECT_EQ(d.g->k.win.diff_reg[d.r][0], 1);
                EXPECT_EQ(d.g->k.win.synd[d.r][0], 1 - v[0]);
                EXPECT_EQ(d.g->k.win.synd[d.r - 3][1], 1 - v[3]);
            }
        }
}

TEST(Decoder, CorrectsAtLowErrorRate)
{
    // J = 6 self-orthogonal code, three iterations, about 3 errors per mille
    kt::capture cap;
    auto g = kt::make_j6(cap, {23, 46, 69});
    g->p.nnpp = 3;
    g->p.infind = 3;
    tilmar::run_start(*g);
    for (int s = 0; s < 100000; ++s)
        tilmar::run_step(*g);
    const tilmar::kernel& k = g->k;
    EXPECT_GT(k.cnt.mc4[1], 200);          // channel errors on information symbols
    EXPECT_GT(k.cnt.mcpis4[0], k.cnt.mc4[1] * 9 / 10); // good inversions at work
    EXPECT_LT(k.cnt.mc4[3], k.cnt.mc4[1] / 4); // the first iteration removes most
    EXPECT_EQ(k.cnt.mc4[5], 0);            // the last leaves no error
    // with NQ = 2 errflow counts the channel errors among the decided symbols
    EXPECT_NEAR(k.cnt.errflow[5], k.cnt.mc4[1], 3);
}

#if defined(__x86_64__)
// The vote tables of 32 rows over bytes against the reference's table and
// inversion rule, on rows drawn at random from a few values (so that votes
// agree and tie often), for register weights around the winner's start -23
// and the runner-up's -39 and margins around 39, with 0 to 8 votes.
TEST(Decoder, ByteTablesDecideAsTheReference)
{
    if (!mtd::isa_usable(mtd::isa::avx512)) {
        GTEST_SKIP() << "no AVX-512";
    }
    std::mt19937 rnd(7);
    const int64_t ws[] = {-45, -41, -40, -39, -38, -30, -25, -24, -23, -22, -21, -3, -1, 0, 1, 2, 5, 20, 1 << 24};
    const int32_t margins[] = {0, 1, 2, 3, 5, 37, 38, 39, 40, 41, 42};
    alignas(32) uint8_t rows[9][64];
    uint8_t* taps[8];
    for (int x = 0; x < 8; ++x)
        taps[x] = rows[x + 1];
    tilmar::decoder_state dec;
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = trial % 9;
        const int nq = trial % 3 == 0 ? 4 : 16;
        const int spread = trial % 2 ? 3 : nq;
        const int64_t w = ws[rnd() % std::size(ws)];
        const int32_t margin = margins[rnd() % std::size(margins)];
        for (auto& row : rows)
            for (uint8_t& b : row)
                b = static_cast<uint8_t>(rnd() % spread);
        alignas(32) uint8_t down[32], entries[32];
        const uint32_t flip = tilmar::byte_decisions(rows[0], taps, 0, n, tilmar::byte_rule_of(w, margin), nq, down,
                                                     entries);
        for (int l = 0; l < 32; ++l) {
            // the reference's table (tally_votes) and rule (inversion_due)
            int32_t val[9];
            int64_t counts[9];
            int e = 1;
            val[0] = rows[0][l];
            counts[0] = w;
            for (int x = 1; x <= n; ++x) {
                int f = 0;
                while (f < e && val[f] != rows[x][l])
                    ++f;
                if (f < e) {
                    counts[f] += 1;
                } else {
                    val[e] = rows[x][l];
                    counts[e++] = 1;
                }
            }
            tilmar::settle_table(dec, val, counts, e);
            const bool inverts = dec.nmaxgl - dec.nmax2 > margin && dec.nvwalue > 0;
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " lane " << l << " n " << n << " w " << w
                                              << " margin " << margin);
            ASSERT_EQ(((flip >> l) & 1u) != 0, inverts);
            if (inverts) {
                ASSERT_EQ(down[l], static_cast<uint8_t>(nq - dec.nvwalue));
            }
            ASSERT_EQ(entries[l], e);
        }
    }
}
#endif

} // namespace

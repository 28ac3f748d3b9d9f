// The decoder on small planes filled by hand: syndrome forming, which rows
// each iteration decides, the threshold, double inversion, and the plain and
// the fast decoding forms against each other.
#include "bexlo/decoder.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace simtest;
using bexlo::nbeg;

namespace {

using decode_fn = void (*)(const bexlo::bexlo_params&, bexlo::sim_planes&, bexlo::sim_counts&);

struct decoder_form {
    const char* name;
    decode_fn fn;
};
const decoder_form forms[] = {{"ref", bexlo::decode_ref}, {"fast", bexlo::decode_fast}};

// Planes just big enough for the noise pass's rows of p.
void make_planes(bexlo::sim_planes& s, const bexlo::bexlo_params& p)
{
    ASSERT_TRUE(bexlo::alloc_planes(s, nbeg + p.ndkdd + bexlo::tail_rows, p.nk, p.nr));
}

// Every row from nbeg on: received information 0 (as sent), own metric
// `own`, received check `check_bit` with metric `check_metric`.
void fill_uniform(bexlo::sim_planes& s, int16_t own, int16_t check_bit, int16_t check_metric)
{
    for (int32_t T = nbeg; T < s.rows; ++T) {
        for (int32_t i = 0; i < s.nk; ++i)
            bexlo::info_at(s, s.soft_info, T, i) = own;
        for (int32_t r = 0; r < s.nr; ++r) {
            bexlo::check_at(s, s.synd, T, r) = check_bit;
            bexlo::check_at(s, s.soft_check, T, r) = check_metric;
        }
    }
}

bool same_plane(const bexlo::sim_planes& a, const bexlo::sim_planes& b, const int16_t* pa,
                const int16_t* pb, int32_t columns)
{
    (void)b;
    return std::memcmp(pa, pb, sizeof(int16_t) * static_cast<size_t>(a.rows) * columns) == 0;
}

} // namespace

// synd[T] = received check + the received information at every tap, mod 2,
// formed only for the decoded rows; ms4[0] is its weight.
TEST(BexloDecoder, SyndromeOfReceivedSymbols)
{
    for (auto form : {bexlo::form_syndrome_ref, bexlo::form_syndrome}) {
        bexlo::bexlo_params p = small_params();
        p.nk = 2;
        p.ndkdd = 10;
        set_taps(p, 0, 0, {0, 2});
        set_taps(p, 1, 0, {1});
        bexlo::sim_planes s;
        make_planes(s, p);
        bexlo::info_at(s, s.recv_sym, nbeg, 0) = 1;
        bexlo::info_at(s, s.recv_sym, nbeg + 1, 1) = 1;
        bexlo::check_at(s, s.synd, nbeg + 2, 0) = 1;
        bexlo::info_at(s, s.recv_sym, nbeg + 10, 0) = 1;   // first row after the decoded span
        bexlo::sim_counts c;
        form(p, s, c);
        const int expect[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int t = 0; t <= 10; ++t)
            EXPECT_EQ(bexlo::check_at(s, s.synd, nbeg + t, 0), expect[t]) << t;
        EXPECT_EQ(c.ms4[0], 2);
    }
}

// Iteration 0 at delay d decides rows nbeg + 1 .. nbeg + ndkdd - 1 - d, each
// once: never row nbeg, never the last d rows; every decision is counted.
TEST(BexloDecoder, RowsEachIterationDecides)
{
    for (const decoder_form& f : forms)
        for (int d : {0, 3, 50, 199, 250}) {
            SCOPED_TRACE(std::string(f.name) + " d=" + std::to_string(d));
            bexlo::bexlo_params p = small_params();
            p.ndkdd = 200;
            p.iterat = 1;
            p.decp[1] = d;
            p.nmst[0] = 0;
            p.nwwb[0] = 1;
            set_taps(p, 0, 0, {0});
            bexlo::sim_planes s;
            make_planes(s, p);
            fill_uniform(s, 1, 1, 15);   // L = -1 + 15: every decided symbol inverts
            bexlo::sim_counts c;
            f.fn(p, s, c);
            const int last = p.ndkdd - 1 - d;   // last decided t
            for (int t = -5; t < p.ndkdd + 5; ++t) {
                const int expect = t >= 1 && t <= last ? 1 : 0;
                ASSERT_EQ(bexlo::info_at(s, s.diff_reg, nbeg + t, 0), expect) << t;
                ASSERT_EQ(bexlo::info_at(s, s.recv_sym, nbeg + t, 0), expect) << t;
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
    };
    const thr_case cases[] = {
        {1, 1, {1, 1, 1}, {15, 15, 15}, 22, false},   // L = 44 = 2 * 22
        {1, 1, {1, 1, 1}, {15, 15, 15}, 21, true},
        {15, 1, {1, 1, 0}, {15, 15, 1}, 7, false},    // own metric 15: L = -15 + 30 - 1 = 14
        {15, 1, {1, 1, 0}, {15, 15, 1}, 6, true},
        {15, 2, {1, 1, 1}, {15, 15, 15}, 7, true},     // L = -30 + 45 = 15
        {15, 3, {1, 1, 1}, {15, 15, 15}, 0, false},    // L = 0
        {1, 1, {0, 0, 0}, {1, 1, 1}, 0, false},        // all satisfied: L < 0
        {1, 1, {0, 0, 0}, {1, 1, 1}, -3, true},        // L = -4 > -6
        {15, 2000000000, {1, 1, 1}, {15, 15, 15}, 0, false},   // no 32-bit wrap
        {1, -2000000000, {0, 0, 0}, {1, 1, 1}, 2000000000, false},
    };
    for (const decoder_form& f : forms)
        for (const thr_case& tc : cases) {
            SCOPED_TRACE(std::string(f.name) + " own=" + std::to_string(tc.own) +
                         " nmst=" + std::to_string(tc.nmst));
            bexlo::bexlo_params p = small_params();
            p.ndkdd = 2;
            p.iterat = 1;
            p.decp[1] = 0;
            p.nmst[0] = tc.nmst;
            p.nwwb[0] = tc.w;
            set_taps(p, 0, 0, {0, 1, 2});
            bexlo::sim_planes s;
            make_planes(s, p);
            bexlo::info_at(s, s.soft_info, nbeg + 1, 0) = static_cast<int16_t>(tc.own);
            for (int e = 0; e < 3; ++e) {
                bexlo::check_at(s, s.synd, nbeg + 1 + e, 0) = static_cast<int16_t>(tc.bits[e]);
                bexlo::check_at(s, s.soft_check, nbeg + 1 + e, 0) =
                    static_cast<int16_t>(tc.metrics[e]);
            }
            bexlo::sim_counts c;
            f.fn(p, s, c);
            const int inv = tc.inverts ? 1 : 0;
            EXPECT_EQ(bexlo::info_at(s, s.diff_reg, nbeg + 1, 0), inv);
            EXPECT_EQ(bexlo::info_at(s, s.recv_sym, nbeg + 1, 0), inv);
            for (int e = 0; e < 3; ++e)
                EXPECT_EQ(bexlo::check_at(s, s.synd, nbeg + 1 + e, 0), tc.bits[e] ^ inv) << e;
            EXPECT_EQ(c.mc4[5], inv);
        }
}

// Iteration 0 inverts a symbol, iteration 1 (heavier own weight) inverts it
// back: decision, difference bit and syndrome return to what they were.
TEST(BexloDecoder, SecondInversionRestores)
{
    for (const decoder_form& f : forms) {
        SCOPED_TRACE(f.name);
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
        make_planes(s, p);
        fill_uniform(s, 1, 1, 15);   // iteration 0: L = 14; iteration 1: L = 20 - 15
        bexlo::info_at(s, s.info_sym, nbeg + 1, 1) = 1;   // branch 1 was sent as 1
        bexlo::sim_counts c;
        f.fn(p, s, c);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(bexlo::info_at(s, s.diff_reg, nbeg + 1, i), 0);
            EXPECT_EQ(bexlo::info_at(s, s.recv_sym, nbeg + 1, i), 0);
            EXPECT_EQ(bexlo::check_at(s, s.synd, nbeg + 1, i), 1);
        }
        EXPECT_EQ(c.mc4[5], 1);   // after iteration 0 branch 0 is wrong, branch 1 right
        EXPECT_EQ(c.mc4[6], 1);   // after iteration 1 the reverse
    }
}

// The plain and the fast forms (syndrome, then decoding) give the same
// planes and counts on random received data, over a table of codes and
// schedules.
TEST(BexloDecoder, FastFormMatchesReference)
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
        for (int i = 0; i < cc.nk; ++i)
            for (int r = 0; r < cc.nr; ++r) {
                std::vector<int32_t> d;
                for (int j = 0; j < cc.taps; ++j)
                    d.push_back(static_cast<int32_t>(rng() % (cc.max_delay + 1)));
                set_taps(p, i, r, d);
            }
        for (int k = 0; k < cc.iterat; ++k) {
            p.decp[k + 1] = static_cast<int32_t>(rng() % 400);
            p.nmst[k] = cc.nmst + static_cast<int32_t>(rng() % 3);
            p.nwwb[k] = cc.nwwb;
        }
        p.decp[cc.iterat] = 5000;   // the last iteration never reaches a row
        bexlo::sim_planes a, b;
        make_planes(a, p);
        make_planes(b, p);
        for (int32_t T = nbeg; T < a.rows; ++T) {
            for (int32_t i = 0; i < cc.nk; ++i) {
                const int16_t sent = static_cast<int16_t>(rng() & 1);
                bexlo::info_at(a, a.info_sym, T, i) = sent;
                bexlo::info_at(a, a.recv_sym, T, i) =
                    static_cast<int16_t>(sent ^ (rng() % 10 == 0 ? 1 : 0));
                bexlo::info_at(a, a.soft_info, T, i) = static_cast<int16_t>(1 + 2 * (rng() % 8));
            }
            for (int32_t r = 0; r < cc.nr; ++r) {
                bexlo::check_at(a, a.synd, T, r) = static_cast<int16_t>(rng() & 1);
                bexlo::check_at(a, a.soft_check, T, r) = static_cast<int16_t>(1 + 2 * (rng() % 8));
            }
        }
        bexlo::sim_counts ca, cb;
        const size_t ni = sizeof(int16_t) * static_cast<size_t>(a.rows) * cc.nk;
        const size_t nc = sizeof(int16_t) * static_cast<size_t>(a.rows) * cc.nr;
        std::memcpy(b.info_sym, a.info_sym, ni);
        std::memcpy(b.recv_sym, a.recv_sym, ni);
        std::memcpy(b.soft_info, a.soft_info, ni);
        std::memcpy(b.synd, a.synd, nc);
        std::memcpy(b.soft_check, a.soft_check, nc);
        bexlo::form_syndrome_ref(p, a, ca);
        bexlo::form_syndrome(p, b, cb);
        EXPECT_TRUE(same_plane(a, b, a.synd, b.synd, cc.nr));
        EXPECT_EQ(ca.ms4[0], cb.ms4[0]);
        bexlo::decode_ref(p, a, ca);
        bexlo::decode_fast(p, b, cb);
        EXPECT_TRUE(same_plane(a, b, a.recv_sym, b.recv_sym, cc.nk));
        EXPECT_TRUE(same_plane(a, b, a.diff_reg, b.diff_reg, cc.nk));
        EXPECT_TRUE(same_plane(a, b, a.synd, b.synd, cc.nr));
        EXPECT_TRUE(same_plane(a, b, a.soft_check, b.soft_check, cc.nr));   // metrics unchanged
        for (int k = 0; k < bexlo::counter_count; ++k) {
            ASSERT_EQ(ca.mc4[k], cb.mc4[k]) << k;
            ASSERT_EQ(ca.ms4[k], cb.ms4[k]) << k;
        }
        if (cc.taps > 0 && cc.iterat > 1) {
            EXPECT_GT(ca.mc4[5], 0);   // the decoder did decide
        }
        EXPECT_EQ(ca.mc4[5 + cc.iterat - 1], 0);   // the unreachable last iteration
    }
}

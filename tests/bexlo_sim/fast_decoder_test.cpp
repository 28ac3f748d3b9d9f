// The pipelined decoder (syndrome and decoding in one pass, each
// instruction set the processor has) against the plain forms, on a table of
// codes, schedules and received data: identical planes and counters.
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

struct pipe_case {
    const char* name;
    int nk, nr, iterat;
    std::vector<std::vector<int32_t>> taps;   // pair (i, r) at i * nr + r
    int gap;            // decp[k+1] - decp[k] for k >= 1 (decp[1] = first)
    int first;          // decp[1]
    int nmst, nwwb;
    int ndkdd;
    int noise_pct;      // received symbols in error, per cent (50: random)
    int spoil_row;      // a row (from nbeg) whose check metric is 0, or -1
    bool shape;         // whether the pipelined form takes it
};

const pipe_case cases[] = {
    // The usual shape: one branch each, five taps, gaps of exactly the longest tap.
    {"rate-half", 1, 1, 10, {{0, 7, 33, 90, 112}}, 112, 0, 2, 1, 20000, 10, -1, true},
    {"rate-half-wide", 1, 1, 10, {{0, 7, 33, 90, 112}}, 130, 40, 0, 2, 20000, 8, -1, true},
    {"random-data", 1, 1, 6, {{0, 3, 8, 20}}, 25, 5, 1, 1, 13000, 50, -1, true},
    {"two-checks", 1, 2, 5, {{0, 11, 25}, {2, 9}}, 30, 0, -2, 1, 15000, 12, -1, true},
    {"two-info", 2, 1, 10, {{0, 7, 33, 90, 112}, {0, 3, 4, 16, 18}}, 115, 0, 3, 3, 20000, 9, -1, true},
    {"no-shared-delay", 2, 1, 4, {{1, 9, 30}, {0, 4, 14}}, 31, 2, 0, 1, 12000, 10, -1, true},
    {"three-info", 3, 2, 6, {{0, 7}, {19}, {2, 12}, {}, {5}, {0, 26}}, 26, 0, 1, 1, 14000, 10, -1, true},
    {"four-four", 4, 4, 19,
     {{0, 3}, {}, {5}, {2, 9}, {1}, {0, 4, 13}, {}, {}, {7}, {}, {2, 9}, {20}, {6}, {}, {3}, {0}},
     20, 0, 1, 1, 9000, 10, -1, true},
    {"zero-delays", 2, 2, 3, {{0}, {0}, {0, 0}, {}}, 0, 0, -1, 1, 10000, 20, -1, true},
    {"long-taps", 1, 1, 3, {{0, 900, 3000}}, 3000, 10, 1, 1, 16000, 10, -1, true},
    {"taps-beyond-chunk", 1, 1, 3, {{0, 70, 5000}}, 5000, 0, 1, 1, 26000, 10, -1, true},
    {"few-rows", 1, 1, 5, {{0, 2, 5}}, 6, 3, 0, 1, 40, 30, -1, true},
    {"late-delays", 1, 1, 4, {{0, 2, 5}}, 6000, 100, 0, 1, 9000, 10, -1, true},
    {"spoilt-metric", 1, 1, 8, {{0, 7, 33, 90, 112}}, 112, 0, 2, 1, 20000, 10, 9000, true},
    {"spoilt-two-info", 2, 1, 5, {{0, 7, 19}, {0, 4, 12}}, 19, 0, 1, 2, 16000, 10, 5000, true},
    // Votes beyond 8 bits (16-bit scratch), and limits beyond every vote.
    {"wide-votes", 1, 1, 6, {{0, 5, 17, 40}}, 40, 0, 20, 10, 15000, 10, -1, true},
    {"wide-two-info", 2, 2, 4, {{0, 9}, {3}, {2}, {0, 6, 11}}, 11, 0, 15, 9, 12000, 12, -1, true},
    {"limit-below", 1, 1, 3, {{0, 4, 9}}, 9, 0, -70, 1, 6000, 10, -1, true},
    {"limit-above", 1, 1, 3, {{0, 4, 9}}, 9, 0, 64, 1, 6000, 10, -1, true},
    // Shapes the pipelined form leaves to the general one.
    {"close-delays", 1, 1, 6, {{0, 7, 33, 90, 112}}, 111, 0, 2, 1, 12000, 10, -1, false},
    {"heavy-weight", 1, 1, 3, {{0, 3, 8}}, 8, 0, 0, 3000, 8000, 10, -1, false},
};

// Random received data: sent information, its check symbols, and errors on
// both with metrics drawn at random (odd, 1..15).
void fill_received(bexlo::sim_planes& s, const bexlo::bexlo_params& p, int noise_pct, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int32_t T = nbeg; T < s.rows; ++T)
        for (int32_t i = 0; i < p.nk; ++i)
            bexlo::info_at(s, s.info_sym, T, i) = static_cast<int16_t>(rng() & 1);
    for (int32_t T = nbeg; T < s.rows; ++T) {
        for (int32_t i = 0; i < p.nk; ++i) {
            const int16_t bad = static_cast<int16_t>(rng() % 100 < static_cast<uint32_t>(noise_pct));
            bexlo::info_at(s, s.recv_sym, T, i) =
                static_cast<int16_t>(bexlo::info_at(s, s.info_sym, T, i) ^ bad);
            bexlo::info_at(s, s.soft_info, T, i) = static_cast<int16_t>(1 + 2 * (rng() % 8));
        }
        for (int32_t r = 0; r < p.nr; ++r) {
            int32_t sum = 0;
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    sum += bexlo::info_at(s, s.info_sym, T - p.kpr[1 + j][i][r], i);
            const int32_t bad = rng() % 100 < static_cast<uint32_t>(noise_pct) ? 1 : 0;
            bexlo::check_at(s, s.synd, T, r) = static_cast<int16_t>((sum ^ bad) & 1);
            bexlo::check_at(s, s.soft_check, T, r) = static_cast<int16_t>(1 + 2 * (rng() % 8));
        }
    }
}

bexlo::bexlo_params params_of(const pipe_case& pc)
{
    bexlo::bexlo_params p = small_params();
    p.nk = pc.nk;
    p.nr = pc.nr;
    p.iterat = pc.iterat;
    p.ndkdd = pc.ndkdd;
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 4; ++r)
            set_taps(p, i, r, {});
    for (int i = 0; i < pc.nk; ++i)
        for (int r = 0; r < pc.nr; ++r)
            set_taps(p, i, r, pc.taps[static_cast<size_t>(i * pc.nr + r)]);
    for (int k = 0; k < pc.iterat; ++k) {
        p.decp[k + 1] = pc.first + k * pc.gap;
        p.nmst[k] = pc.nmst + (pc.iterat - 1 - k) / 3;   // falling thresholds
        p.nwwb[k] = pc.nwwb;
    }
    return p;
}

void copy_planes(bexlo::sim_planes& to, const bexlo::sim_planes& from)
{
    const size_t ni = sizeof(int16_t) * static_cast<size_t>(from.rows) * from.nk;
    const size_t nc = sizeof(int16_t) * static_cast<size_t>(from.rows) * from.nr;
    std::memcpy(to.info_sym, from.info_sym, ni);
    std::memcpy(to.recv_sym, from.recv_sym, ni);
    std::memcpy(to.diff_reg, from.diff_reg, ni);
    std::memcpy(to.soft_info, from.soft_info, ni);
    std::memcpy(to.par_sum, from.par_sum, nc);
    std::memcpy(to.synd, from.synd, nc);
    std::memcpy(to.soft_check, from.soft_check, nc);
}

bool same(const int16_t* a, const int16_t* b, int32_t rows, int32_t columns)
{
    return std::memcmp(a, b, sizeof(int16_t) * static_cast<size_t>(rows) * columns) == 0;
}

} // namespace

TEST(BexloFastDecoder, PipelinedFormMatchesReference)
{
    uint32_t seed = 7;
    for (const pipe_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        const bexlo::bexlo_params p = params_of(pc);
        bexlo::sim_planes ref;
        ASSERT_TRUE(bexlo::alloc_planes(ref, nbeg + p.ndkdd + bexlo::tail_rows, p.nk, p.nr));
        fill_received(ref, p, pc.noise_pct, seed++);
        if (pc.spoil_row >= 0)
            bexlo::check_at(ref, ref.soft_check, nbeg + pc.spoil_row, 0) = 0;
        EXPECT_EQ(bexlo::pipeline_shape(p, ref), pc.shape);

        bexlo::sim_planes start;
        ASSERT_TRUE(bexlo::alloc_planes(start, ref.rows, p.nk, p.nr));
        copy_planes(start, ref);
        bexlo::sim_counts cref;
        bexlo::form_syndrome_ref(p, ref, cref);
        bexlo::decode_ref(p, ref, cref);
        EXPECT_GT(cref.mc4[5], 0);   // channel errors are left or made

        for (mtd::isa isa : mtd::all_isas) {
            if (!mtd::isa_usable(isa))
                continue;
            SCOPED_TRACE(mtd::isa_name(isa));
            bexlo::sim_planes s;
            ASSERT_TRUE(bexlo::alloc_planes(s, ref.rows, p.nk, p.nr));
            copy_planes(s, start);
            bexlo::sim_counts c;
            bexlo::form_and_decode_isa(isa, p, s, c);
            EXPECT_TRUE(same(s.recv_sym, ref.recv_sym, s.rows, p.nk));
            EXPECT_TRUE(same(s.diff_reg, ref.diff_reg, s.rows, p.nk));
            EXPECT_TRUE(same(s.synd, ref.synd, s.rows, p.nr));
            EXPECT_TRUE(same(s.soft_info, ref.soft_info, s.rows, p.nk));
            EXPECT_TRUE(same(s.soft_check, ref.soft_check, s.rows, p.nr));
            for (int k = 0; k < bexlo::counter_count; ++k) {
                ASSERT_EQ(c.mc4[k], cref.mc4[k]) << k;
                ASSERT_EQ(c.ms4[k], cref.ms4[k]) << k;
            }
        }
    }
}

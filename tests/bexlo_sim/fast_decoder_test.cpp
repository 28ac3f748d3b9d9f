// The pipelined decoder (syndrome and decoding in one pass, each
// instruction set the processor runs) and the general form against the
// reference, on a table of codes, schedules and received data: the same
// counters and dump rows.
#include "bexlo/decoder.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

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
    int spoil_row;      // a row (from nbeg) the channel never reached, or -1
    bool shape;         // whether the pipelined form has the shape
    int spoil_side = 0; // of the spoilt row: 0 check branch 0, 1 information branch 0
    std::vector<int32_t> decp = {};   // decp[1..iterat] when not first + k * gap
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
    {"never-received-info", 1, 1, 4, {{0, 7, 33}}, 33, 0, 1, 1, 12000, 10, 3000, true, 1},
    {"never-received-in-dump", 2, 2, 3, {{0, 3}, {5}, {1}, {0, 4}}, 5, 0, 1, 1, 9000, 10, 20, true, 1},
    // Uneven gaps above the longest tap, own weight 2 (the general workload's shape).
    {"uneven-gaps", 2, 2, 10, {{0, 5, 31}, {2, 17}, {0, 11, 40}, {3, 23}}, 0, 0, 2, 2, 20000, 9, -1,
     true, 0, {0, 41, 97, 140, 190, 233, 290, 331, 380, 440}},
    // Branches of 10, 8 and 12 taps (kernels unrolled by tap count, and the loop past 10).
    {"ten-taps", 2, 2, 6, {{0, 7, 33, 90, 112}, {0, 3, 4, 16, 18}, {0, 5, 27, 64, 105}, {0, 13, 38, 52, 99}},
     0, 0, 1, 1, 20000, 8, -1, true, 0, {0, 115, 236, 350, 470, 600}},
    // Votes in two 8-bit parts (10 taps and own weight 2: up to 180), limits
    // within, below and above what a vote reaches.
    {"split-weight-two", 2, 2, 6, {{0, 7, 33, 90, 112}, {0, 3, 4, 16, 18}, {0, 5, 27, 64, 105}, {0, 13, 38, 52, 99}},
     0, 0, 3, 2, 20000, 9, -1, true, 0, {0, 120, 250, 365, 500, 620}},
    {"split-limit-below", 2, 2, 3, {{0, 9, 20, 41}, {1, 6, 30, 44}, {7, 12}, {2}}, 44, 0, -200, 1, 6000, 10, -1, true},
    {"split-limit-above", 2, 2, 3, {{0, 9, 20, 41}, {1, 6, 30, 44}, {7, 12}, {2}}, 44, 0, 80, 2, 6000, 40, -1, true},
    {"split-limit-edge", 2, 2, 4, {{0, 9, 20, 41}, {1, 6, 30, 44}, {7, 12}, {2}}, 44, 0, -6, 1, 6000, 45, -1, true},
    {"eight-and-one", 2, 2, 4, {{0, 9, 20, 41}, {1, 6, 30, 44}, {7}, {}}, 44, 3, 1, 1, 12000, 10, -1, true},
    {"twelve-taps", 2, 3, 3, {{0, 4, 9, 17}, {1, 6, 20, 33}, {2, 11, 25, 38}, {0, 5, 13}, {3, 8}, {0}},
     40, 0, 1, 1, 10000, 10, -1, true},
    {"no-iterations", 2, 1, 0, {{0, 3}, {1, 4}}, 4, 0, 1, 1, 5000, 10, -1, false},
    {"one-row", 1, 1, 2, {{0, 2}}, 2, 0, 0, 1, 1, 10, -1, true},
    // Votes beyond 8 bits (16-bit scratch), and limits beyond every vote.
    {"wide-votes", 1, 1, 6, {{0, 5, 17, 40}}, 40, 0, 20, 10, 15000, 10, -1, true},
    {"wide-two-info", 2, 2, 4, {{0, 9}, {3}, {2}, {0, 6, 11}}, 11, 0, 15, 9, 12000, 12, -1, true},
    {"own-weight-zero", 2, 1, 4, {{0, 4, 9}, {1, 6}}, 9, 0, 0, 0, 6000, 10, -1, true},
    {"own-weight-negative", 1, 1, 4, {{0, 4, 9}}, 9, 0, 0, -2, 6000, 10, -1, true},
    {"limit-below", 1, 1, 3, {{0, 4, 9}}, 9, 0, -70, 1, 6000, 10, -1, true},
    {"limit-above", 1, 1, 3, {{0, 4, 9}}, 9, 0, 64, 1, 6000, 10, -1, true},
    // Shapes the pipelined form leaves to the general one.
    {"close-delays", 1, 1, 6, {{0, 7, 33, 90, 112}}, 111, 0, 2, 1, 12000, 10, -1, false},
    {"heavy-weight", 1, 1, 3, {{0, 3, 8}}, 8, 0, 0, 3000, 8000, 10, -1, false},
    {"gaps-below-uneven", 2, 2, 5, {{0, 9}, {4}, {2}, {0, 6, 11}}, 0, 0, 1, 2, 9000, 10, -1, false, 0,
     {0, 11, 15, 30, 38}},
};

// Random received data: sent information, its check symbols, and errors on
// both with metrics at every level 1..15.
void fill_received(bexlo::sim_planes& s, const bexlo::bexlo_params& p, int noise_pct, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int32_t T = nbeg; T < s.rows; ++T)
        for (int32_t i = 0; i < p.nk; ++i)
            set_info(s, T, i, static_cast<int>(rng() & 1));
    for (int32_t T = nbeg; T < s.rows; ++T) {
        for (int32_t i = 0; i < p.nk; ++i) {
            const int bad = rng() % 100 < static_cast<uint32_t>(noise_pct) ? 1 : 0;
            set_recv_info(s, T, i, bexlo::column(s, s.info_sym, i)[T] ^ bad,
                          static_cast<int>(1 + rng() % 15));
        }
        for (int32_t r = 0; r < p.nr; ++r) {
            int32_t sum = 0;
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    sum += bexlo::column(s, s.info_sym, i)[T - p.kpr[1 + j][i][r]];
            const int32_t bad = rng() % 100 < static_cast<uint32_t>(noise_pct) ? 1 : 0;
            set_recv_check(s, T, r, (sum ^ bad) & 1, static_cast<int>(1 + rng() % 15));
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
        p.decp[k + 1] = pc.decp.empty() ? pc.first + k * pc.gap : pc.decp[static_cast<size_t>(k)];
        p.nmst[k] = pc.nmst + (pc.iterat - 1 - k) / 3;   // falling thresholds
        p.nwwb[k] = pc.nwwb;
    }
    return p;
}

} // namespace

TEST(BexloFastDecoder, EveryFormMatchesReference)
{
    uint32_t seed = 7;
    for (const pipe_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        const bexlo::bexlo_params p = params_of(pc);
        bexlo::sim_planes s;
        ASSERT_NO_FATAL_FAILURE(make_planes(s, p));
        fill_received(s, p, pc.noise_pct, seed++);
        if (pc.spoil_row >= 0) {
            if (pc.spoil_side == 0)
                bexlo::column(s, s.recv_check, 0)[nbeg + pc.spoil_row] = 0;
            else
                bexlo::column(s, s.recv_info, 0)[nbeg + pc.spoil_row] = 0;
        }
        EXPECT_EQ(bexlo::pipeline_shape(p, s), pc.shape);
        bexlo::ref_planes w;
        bexlo::sim_counts c;
        check_forms(p, s, pc.shape && pc.spoil_row < 0, w, c);
        if (p.iterat > 0 && p.ndkdd > 100) {
            EXPECT_GT(c.mc4[5], 0);   // channel errors are left or made
        }
    }
}

// A run of the whole simulation with MTD_ISA-style requests for each set:
// the same transcript, whatever the set.
TEST(BexloFastDecoder, ForcedSetsGiveTheSameRun)
{
    bexlo::bexlo_params p = small_params();
    p.ndkdd = 30000;
    p.iterat = 6;
    p.infind = 3;
    set_taps(p, 0, 0, {0, 7, 33, 90, 112});
    for (int k = 0; k < p.iterat; ++k) {
        p.decp[k + 1] = 112 * k;
        p.nmst[k] = 2;
        p.nwwb[k] = 1;
    }
    std::string first;
    for (mtd::isa isa : mtd::all_isas) {
        SCOPED_TRACE(mtd::isa_name(isa));
        mtd::isa_force(isa);
        const sim_run r = run_sim(p, channel_at(2));
        mtd::isa_unforce();
        ASSERT_EQ(r.status, 0);
        const std::string tr = mask_clocks(r.tr);
        if (first.empty())
            first = tr;
        EXPECT_EQ(tr, first);
    }
    EXPECT_NE(ints_after(first, "\n  rc -", 60), std::vector<long>(60, 0));
}

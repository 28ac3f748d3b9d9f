// The fast forms of the kernel against the reference forms: whole runs on a
// table of codes, alphabets, iterations, delays, seeds and error limits give
// the same window, counters, error places, generator states and texts.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

using tilmar::kernel_form;
using tilmar::program;

struct fast_case {
    const char* name;
    int nk, nr, nq;
    std::initializer_list<kt::pair_taps> taps;
    std::vector<int> delays;
    int steps;
    std::function<void(program&)> tune; // parameters beyond make_program's
    int by_iteration_from = -1; // steps from here to 40 steps on decided iteration by iteration
    const char* keys = nullptr; // stdin of the run: the keyboard tests read it
    int block = 0; // the byte-row block form applies: 1 on every set but plain, 2 with AVX-512
    int settle_at = -1;         // before this step the run's state is settled (settle_draws)
};

void PrintTo(const fast_case& c, std::ostream* os)
{
    *os << c.name;
}

// One run of `steps` steps in the given form; returns the transcript and
// the console written.
struct run_result {
    kt::capture cap;
    std::unique_ptr<program> g;
    std::string tr, con;
};

// time_order: the window's rows laid out in time order whatever the run
// plan prefers.
void run(run_result& out, const fast_case& c, kernel_form form,
         mtd::isa isa = mtd::isa_best(), bool time_order = false)
{
    out.g = kt::make_program(c.nk, c.nr, c.nq, c.taps, c.delays, out.cap);
    program& g = *out.g;
    g.c.slide_len = 700; // several slides in a run
    if (c.tune)
        c.tune(g);
    g.k.form = form;
    g.k.dec.isa = isa;
    tilmar::run_start(g);
    if (time_order)
        tilmar::window_layout(g.k.win, g.k.win.synd.stride, 1);
    std::optional<kt::scripted_stdin> in;
    if (c.keys)
        in.emplace(c.keys);
    for (int s = 0; s < c.steps && !g.k.ctl.stop;) {
        // (as after a keyboard test that found a key)
        if (s == c.settle_at)
            tilmar::settle_draws(g); // (the steps go on from the settled state)
        if (s >= c.by_iteration_from && s < c.by_iteration_from + 40) {
            const tilmar::lanes_fn lanes = g.k.dec.lanes;
            g.k.dec.lanes = nullptr;
            tilmar::run_step(g);
            g.k.dec.lanes = lanes;
            ++s;
            continue;
        }
        // the steps in groups, as the pass makes them, up to the next step
        // where the case acts; groups of 1000 end inside the blocks drawn
        // ahead as well
        int end = std::min(c.steps, s + 1000);
        if (c.settle_at > s)
            end = std::min(end, c.settle_at);
        if (c.by_iteration_from > s)
            end = std::min(end, c.by_iteration_from);
        s += tilmar::run_steps(g.k, end - s);
    }
    tilmar::settle_draws(g);
    if (!g.k.ctl.stop)
        tilmar::finish_run(g);
    out.tr = out.cap.transcript();
    out.con = out.cap.console();
}

template <class T, size_t N>
bool same(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

// rows first..last of a window table (first 0 by default)
bool same_rows(const tilmar::window_table& a, const tilmar::window_table& b, int last, int first = 0)
{
    if (a.stride != b.stride)
        return false;
    for (int r = first; r <= last; ++r)
        if (std::memcmp(a[r], b[r], sizeof(int32_t) * static_cast<size_t>(a.stride)) != 0)
            return false;
    return true;
}

void weights(program& g, std::initializer_list<int> kdp)
{
    int k = 0;
    for (int w : kdp)
        g.dp.kdp[k++] = w;
}

// The rate 2/3 codes below: channel threshold nnpp, error lines, margins
// 2 2 1 1 0 of five iterations.
void rate_two_thirds(program& g, int nnpp)
{
    g.p.nnpp = nnpp;
    g.p.wcp = 0;
    for (int k = 0; k < 5; ++k)
        g.dp.kdp[200 + k] = 2 - k / 2;
}

const fast_case cases[] = {
    {"binary_even_delays", 1, 1, 2, {{0, 0, {0, 1, 4, 10, 12, 17}}},
     {18, 36, 54, 72, 90, 108, 126, 144, 162, 180}, 3000,
     [](program& g) {
         g.p.nnpp = 60;
         g.p.kst = 3571;
         g.p.kst1 = 2179;
         for (int k = 0; k < 10; ++k)
             g.dp.kdp[200 + k] = k < 4 ? 4 - k : 0;
     },
     -1, nullptr, true},
    {"binary_lanes_weights_and_margins", 1, 2, 2, {{0, 0, {0, 2, 5, 11}}, {0, 1, {0, 3, 3, 7}}},
     {12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144}, 3000,
     [](program& g) {
         g.p.nnpp = 150;
         weights(g, {0, 1, -1, 3, 0, 0, 2, 0, 0, 0, 0, 0});
         const int margins[12] = {45, 20, 5, 9, 3, 0, 12, 1, 0, 45, 0, 0};
         for (int k = 0; k < 12; ++k)
             g.dp.kdp[200 + k] = margins[k];
         g.p.nopt = 0; // errors start in the registers: whole votes for them
         g.p.wcp = 0;
     },
     -1, nullptr, true},
    {"binary_sixteen_lanes", 1, 1, 2, {{0, 0, {0, 1, 3, 7}}}, std::vector<int>(16, 0), 2500,
     [](program& g) {
         g.p.nnpp = 100;
         for (int k = 0; k < 16; ++k)
             g.c.npdcr[k + 1] = 8 + 8 * k;
     },
     -1, nullptr, true},
    {"binary_heavy_noise_weights", 2, 1, 2, {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 7, 19, 23}}},
     {30, 45, 45, 90}, 2500,
     [](program& g) {
         g.p.nnpp = 260;
         weights(g, {1, 0, 2, -1});
         g.dp.kdp[200] = 1;
     }},
    {"binary_weight_below_count_range", 1, 2, 2, {{0, 0, {0, 2, 5}}, {0, 1, {0, 3, 8}}},
     {10, 20, 30}, 1500,
     [](program& g) {
         g.p.nnpp = 150;
         weights(g, {-30, -23, 5}); // w = -29 and -22: table and count
     },
     -1, nullptr, true},
    // negative register weights: w(k) + votes below 0 (an error-free symbol
    // stays), at and below the winner's start -23 and the runner-up's -39;
    // mixed with positive ones and margins
    {"binary_negative_weights_even_delays", 1, 2, 2, {{0, 0, {0, 2, 5, 11}}, {0, 1, {0, 3, 3, 7}}},
     {12, 24, 36, 48, 60, 72, 84, 96, 108, 120}, 3000,
     [](program& g) {
         g.p.nnpp = 150;
         // w = -1, -2, -21, -22, -23, -24, -30, -40, 0, 3
         weights(g, {-2, -3, -22, -23, -24, -25, -31, -41, -1, 2});
         const int margins[10] = {0, 1, 0, 2, 0, 0, 5, 0, 1, 0};
         for (int k = 0; k < 10; ++k)
             g.dp.kdp[200 + k] = margins[k];
         g.p.nopt = 0;
     },
     -1, nullptr, true},
    {"binary_negative_weights_uneven_delays", 1, 1, 2, {{0, 0, {0, 1, 4, 10}}},
     {5, 11, 20, 23, 37, 50}, 3000,
     [](program& g) {
         g.p.nnpp = 150;
         weights(g, {-2, -5, -24, -25, 1, -41}); // w = -1, -4, -23, -24, 2, -40
         g.dp.kdp[201] = 1;
     }},
    {"binary_negative_weights_two_branches", 2, 1, 2, {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 7, 19, 23}}},
     {24, 48, 72, 96}, 2500,
     [](program& g) {
         g.p.nnpp = 200;
         weights(g, {-2, 4, -24, -41}); // w = -1, 5, -23, -40
     },
     -1, nullptr, true},
    {"binary_large_weights", 1, 1, 2, {{0, 0, {0, 1, 4, 10}}}, {10, 20, 30, 40}, 2000,
     [](program& g) {
         g.p.nnpp = 150;
         weights(g, {16777215, -16777217, -2000001, 0}); // w = 2^24, -2^24, -2000000, 1
     }},
    {"binary_excluded_branches_register_mode", 1, 3, 2,
     {{0, 0, {0, 1, 4}}, {0, 1, {0, 7, 15}}, {0, 2, {0, 20, 33}}}, {33, 66, 99, 132}, 2000,
     [](program& g) {
         g.p.nnpp = 120;
         g.p.nopt = 0;
         g.dp.kdp[20] = 2; // iteration 1: branches 1 and 2 do not vote
         g.dp.kdp[21] = 3; // iteration 2: none votes
         g.p.wcp = 0;      // error lines on both outputs
     }},
    {"q4_two_by_two_block_parity", 2, 2, 4,
     {{0, 0, {0, 3, 7, 19}}, {1, 0, {0, 5, 11}}, {0, 1, {2, 9, 30}}, {1, 1, {0, 1, 13, 22, 40}}},
     {45, 60, 97, 130, 131, 200}, 2000,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.infind = 2;
         g.p.mbmod = 1;
         g.p.md2l = 9;
         weights(g, {0, 1, 0, 2});
         g.dp.kdp[120] = 1;
     }},
    {"q8_rate_two_thirds", 2, 1, 8, {{0, 0, {0, 1, 4, 10, 12, 17}}, {1, 0, {0, 19, 37, 60, 75, 89}}},
     {90, 180, 270, 360, 450}, 2500,
     [](program& g) { rate_two_thirds(g, 40); }, -1, nullptr, 2},
    // unevenly spaced delays, every gap above the longest tap: side by side
    // in time order (the lanes), or in the wave order (NQ = 2 by thresholds
    // on every set but plain, the rest with AVX-512)
    {"binary_lanes_uneven_delays", 1, 1, 2, {{0, 0, {0, 1, 4, 10, 12, 17}}},
     {18, 40, 59, 90, 108, 140, 158, 180}, 3000,
     [](program& g) {
         g.p.nnpp = 60;
         g.p.kst = 3571;
         g.p.kst1 = 2179;
         g.p.wcp = 0;
         for (int k = 0; k < 8; ++k)
             g.dp.kdp[200 + k] = k < 4 ? 4 - k : 0;
     },
     -1, nullptr, 1},
    {"q8_lanes_uneven_delays", 2, 1, 8, {{0, 0, {0, 1, 4, 10, 12, 17}}, {1, 0, {0, 19, 37, 60, 75, 89}}},
     {90, 200, 290, 400, 490}, 2500,
     [](program& g) { rate_two_thirds(g, 40); }, -1, nullptr, 2},
    {"q16_lanes_uneven_delays", 2, 1, 16, {{0, 0, {0, 1, 4, 10, 12, 17}}, {1, 0, {0, 19, 37, 60, 75, 89}}},
     {90, 185, 280, 390, 480}, 2500,
     [](program& g) { rate_two_thirds(g, 60); }, -1, nullptr, 2},
    // decided side by side, then iteration by iteration for 40 steps (the
    // lanes' copies of the rows they read must be formed anew), then side
    // by side again
    {"q16_lanes_uneven_delays_some_steps_by_iteration", 2, 2, 16,
     {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 5, 12}}, {0, 1, {2, 7, 13}}, {1, 1, {0, 3, 15}}},
     {16, 35, 53, 70, 90}, 2500,
     [](program& g) {
         g.p.nnpp = 90;
         g.p.wcp = 0;
     },
     1200, nullptr, 2},
    // the keyboard tests of every 1001st decoder iteration find keys: the
    // first pause goes on ("x x y"), the second ends the run ("x e")
    {"binary_lanes_paused_then_ended_by_key", 1, 1, 2, {{0, 0, {0, 1, 4, 10, 12, 17}}},
     {18, 40, 59, 90, 108, 140, 158, 180}, 3000,
     [](program& g) {
         g.p.nnpp = 60;
         g.p.wcp = 0;
     },
     -1, "xxyxe", 1},
    {"q16_lanes_uneven_delays_paused_then_ended_by_key", 2, 1, 16,
     {{0, 0, {0, 1, 4, 10, 12, 17}}, {1, 0, {0, 19, 37, 60, 75, 89}}}, {90, 185, 280, 390, 480}, 2500,
     [](program& g) { rate_two_thirds(g, 60); }, -1, "xxyxe", 2},
    {"q65536_lanes_two_branches", 2, 1, 65536, {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 5, 12, 13}}},
     {14, 28, 45, 60}, 1500, [](program& g) { g.p.nnpp = 150; }},
    {"q256_three_by_three", 3, 3, 256,
     {{0, 0, {0, 2, 9}}, {1, 0, {1, 4}}, {2, 0, {0, 6, 14}}, {0, 1, {0, 5}}, {1, 1, {0, 3, 8, 20}},
      {2, 1, {2, 11}}, {0, 2, {1, 7, 15}}, {1, 2, {0, 12}}, {2, 2, {0, 4, 17, 18}}},
     {25, 50, 60, 90}, 1500,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.nabc = 0;
         g.p.infind = 4;
     }},
    // the block form (blocks of 2048 steps with the gap 16, 2052 with 12):
    // runs that end at the first step of a block, inside one and at its
    // last step; one to four branches a side; excluded check branches, a
    // delay given twice, errors in the registers, no check noise, every
    // information mode that draws; slides (every 701 steps) inside blocks;
    // a run settled inside a block that goes on
    {"block_one_by_one_to_the_first_step_of_a_block", 1, 1, 2, {{0, 0, {0, 1, 3, 7}}},
     {16, 32, 48, 64, 80, 96, 112, 128, 144, 160}, 2049,
     [](program& g) {
         g.p.nnpp = 90;
         g.p.wcp = 0;
         for (int k = 0; k < 10; ++k)
             g.dp.kdp[200 + k] = k < 3 ? 3 - k : 0;
     },
     -1, nullptr, true},
    {"block_two_by_three_to_inside_a_block", 2, 3, 2,
     {{0, 0, {0, 2, 9}}, {1, 0, {1, 4}}, {0, 1, {0, 5, 11}}, {1, 1, {0, 3, 3, 8}}, {0, 2, {2, 13}},
      {1, 2, {0, 6, 15}}},
     {16, 32, 48, 64, 80, 96}, 2048 + 700,
     [](program& g) {
         g.p.nnpp = 120;
         g.p.nopt = 0;
         g.p.wcp = 0;
         weights(g, {0, 1, -1, 2, 0, -30});
         for (int k = 0; k < 6; ++k)
             g.dp.kdp[20 + k] = 1; // class 0: check branch 2 does not vote
         g.dp.kdp[201] = 2;
     },
     -1, nullptr, true, 1000},
    {"block_four_by_four_to_the_last_step_of_a_block", 4, 4, 2,
     {{0, 0, {0, 3}}, {1, 0, {1, 7}}, {2, 0, {0, 11}}, {3, 0, {2, 5}}, {0, 1, {0, 9}}, {1, 1, {0, 4, 10}},
      {2, 1, {1, 6}}, {3, 1, {0, 8}}, {0, 2, {1, 2}}, {1, 2, {0, 11}}, {2, 2, {0, 5, 7}}, {3, 2, {3, 10}},
      {0, 3, {0, 6}}, {1, 3, {2, 9}}, {2, 3, {0, 4}}, {3, 3, {0, 1, 11}}},
     {12, 24, 36, 48, 60}, 2 * 2052,
     [](program& g) {
         g.p.nnpp = 60;
         g.p.nabc = 0;
         g.p.infind = 2;
         g.p.wcp = 0;
     },
     -1, nullptr, true},
    // the block form over NQ = 4, 8 and 16 (AVX-512: the lanes' vote tables
    // on the bytes widened): to inside a block, stopped by the error limit
    // and by the end key, six votes and other counts, a delay given twice
    {"block_q4_one_by_two_to_inside_a_block", 1, 2, 4, {{0, 0, {0, 2, 5}}, {0, 1, {1, 3, 3, 7}}},
     {8, 16, 24, 32, 40, 48, 56, 64}, 2048 + 500,
     [](program& g) {
         g.p.nnpp = 150;
         g.p.wcp = 0;
         weights(g, {0, 1, -1, 2, 0, 3, 0, 0});
         for (int k = 0; k < 8; ++k)
             g.dp.kdp[200 + k] = k < 3 ? 2 - k : 0;
     },
     -1, nullptr, 2},
    {"block_q16_two_by_two_ended_by_key", 2, 2, 16,
     {{0, 0, {0, 3, 9}}, {0, 1, {1, 6, 13}}, {1, 0, {0, 5}}, {1, 1, {2, 4, 11}}}, {16, 32, 48, 64, 80}, 3000,
     [](program& g) {
         g.p.nnpp = 90;
         g.p.wcp = 0;
         g.p.nopt = 0;
     },
     -1, "xxyxe", 2},
    {"block_q8_error_limit_inside_a_block", 1, 1, 8, {{0, 0, {0, 1, 4, 10}}}, {11, 22, 33, 44, 55}, 5000,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.errlim = 60;
         g.p.wcp = 0;
         g.p.infind = 2;
     },
     -1, nullptr, 2},
    // the wave order stopped by the error limit: its runs of steps shrink
    // to end where the limit could be passed (uneven delays; even ones
    // with vote tables at a low channel error rate)
    {"wave_q8_error_limit", 1, 1, 8, {{0, 0, {0, 1, 4, 10}}}, {11, 23, 36, 50, 62}, 5000,
     [](program& g) {
         g.p.nnpp = 110;
         g.p.errlim = 60;
         g.p.infind = 2;
     },
     -1, nullptr, 2},
    {"wave_q4_even_error_limit", 2, 1, 4, {{0, 0, {0, 1, 4, 10}}, {1, 0, {0, 2, 7}}}, {11, 22, 33, 44}, 5000,
     [](program& g) {
         g.p.nnpp = 100;
         g.p.errlim = 90;
     },
     -1, nullptr, 2},
    // the vote tables over bytes: register weights around the winner's
    // start -23 and the runner-up's -39, margins beyond 39, so that every
    // bound of the rule is met on both sides; even and uneven delays, a
    // high channel rate and a low one (the quick look)
    {"wave_q8_negative_weights_and_wide_margins", 2, 1, 8, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 2, 3}}},
     {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80}, 3000,
     [](program& g) {
         g.p.nnpp = 200;
         // w = -1, -2, -21, -22, -23, -24, -30, -40, 0, 1, -3, -25, -26, -38, -39, -41
         weights(g, {-2, -3, -22, -23, -24, -25, -31, -41, -1, 0, -4, -26, -27, -39, -40, -42});
         const int margins[16] = {0, 0, 0, 1, 0, 2, 0, 41, 0, 3, 1, 0, 0, 0, 5, 42};
         for (int k = 0; k < 16; ++k)
             g.dp.kdp[200 + k] = margins[k];
     },
     -1, nullptr, 2},
    {"wave_q16_uneven_negative_weights", 1, 2, 16, {{0, 0, {0, 2, 5}}, {0, 1, {1, 3}}}, {6, 13, 19, 27, 36, 42},
     3000,
     [](program& g) {
         g.p.nnpp = 60;
         weights(g, {-23, -24, -2, -41, -25, -42}); // w = -22, -23, -1, -40, -24, -41
         const int margins[6] = {0, 1, 0, 41, 3, 42};
         for (int k = 0; k < 6; ++k)
             g.dp.kdp[200 + k] = margins[k];
     },
     -1, nullptr, 2},
    // a run shorter than the deepest delay: the last iteration decides no
    // row of the run, but the last vote table counts
    {"wave_run_shorter_than_the_deepest_delay", 2, 1, 16,
     {{0, 0, {0, 1, 4, 10, 12, 17}}, {1, 0, {0, 19, 37, 60, 75, 89}}}, {90, 185, 280, 390, 480}, 300,
     [](program& g) { rate_two_thirds(g, 60); }, -1, nullptr, 2},
    // a run stopped inside a block by the error limit (a stop signal ends a
    // run at the same place, before a step's information)
    {"block_error_limit_inside_a_block", 3, 2, 2,
     {{0, 0, {0, 1, 5}}, {1, 0, {0, 3}}, {2, 0, {2, 6}}, {0, 1, {0, 4}}, {1, 1, {1, 2, 6}}, {2, 1, {0, 5}}},
     {8, 16, 24, 32}, 6000,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.infind = 4;
         g.p.errlim = 300;
         g.p.wcp = 0;
     },
     -1, nullptr, true},
    // the keyboard pause inside a block: the step with a key waiting goes
    // iteration by iteration, the run goes on, then the end key stops it
    {"block_paused_then_ended_by_key", 1, 1, 2, {{0, 0, {0, 1, 4, 10, 12, 17}}},
     {18, 36, 54, 72, 90, 108, 126, 144, 162, 180}, 3000,
     [](program& g) {
         g.p.nnpp = 60;
         g.p.wcp = 0;
         g.p.infind = 1;
     },
     -1, "xxyxe", true},
    // the same at a high channel error rate, where inversions and wrong
    // decisions are frequent
    {"block_steps_paused_then_ended_by_key", 1, 1, 2, {{0, 0, {0, 1, 4, 10, 12, 17}}},
     {18, 36, 54, 72, 90, 108, 126, 144, 162, 180}, 3000,
     [](program& g) {
         g.p.nnpp = 150;
         g.p.wcp = 0;
         g.p.infind = 1;
     },
     -1, "xxyxe", true},
    {"error_limit_ends_the_run", 1, 1, 2, {{0, 0, {0, 1, 4, 10}}}, {20, 40, 60}, 3000,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.errlim = 25;
         g.p.wcp = 0;
     },
     -1, nullptr, true},
    {"plan_too_large_for_its_pool", 40, 40, 2, {}, {16, 32, 48}, 20,
     [](program& g) {
         g.p.nnpp = 200;
         for (int i = 0; i < 40; ++i)
             for (int j = 0; j < 40; ++j) {
                 g.c.kpr[1][i][j] = 16;
                 for (int q = 0; q < 16; ++q)
                     g.c.kpr[2 + q][i][j] = q + (i + j) % 3;
             }
     }},
    {"trace_and_progress_lines", 2, 2, 2,
     {{0, 0, {0, 1, 4}}, {1, 0, {0, 2}}, {0, 1, {0, 6}}, {1, 1, {1, 3, 9}}}, {12, 24, 36}, 60,
     [](program& g) {
         g.p.nnpp = 200;
         g.p.nprqq = 1;
         g.p.sprt = 2;
     }},
};

void compare(const run_result& ref, const run_result& fast);

class FastForm : public ::testing::TestWithParam<fast_case> {};

// The case's run in the reference form, then in the fast form on every
// instruction set the machine has and with the rows in time order: the same
// window rows, counters, texts and end (block -1: either form may run).
void check_against_reference(const fast_case& c)
{
    run_result ref;
    run(ref, c, kernel_form::reference);
    if (c.keys) { // paused once, then ended
        EXPECT_EQ(kt::count_of(ref.con, "\n wait for sign"), 2);
        EXPECT_EQ(kt::count_of(ref.con, "\n I go to end"), 1);
        EXPECT_TRUE(ref.g->k.ctl.stop);
    }
    for (mtd::isa isa : mtd::all_isas) {
        if (!mtd::isa_usable(isa))
            continue;
        SCOPED_TRACE(mtd::isa_name(isa));
        run_result fast;
        run(fast, c, kernel_form::fast, isa);
        if (c.block >= 0) {
            EXPECT_EQ(fast.g->k.block_on,
                      c.block == 1 ? isa != mtd::isa::plain : c.block == 2 && isa == mtd::isa::avx512);
        }
        compare(ref, fast);
    }
    // the row order of the window changes nothing
    SCOPED_TRACE("rows in time order");
    run_result in_time;
    run(in_time, c, kernel_form::fast, mtd::isa_best(), true);
    compare(ref, in_time);
}

TEST_P(FastForm, SameRunAsTheReference)
{
    check_against_reference(GetParam());
}

// Random shapes for the block form, its wave order and the lanes: 1 to 3
// information and 1 to 2 check branches over NQ = 2 to 16, 1 to 4 taps a
// pair, 2 to 10 iterations with delays evenly or unevenly spaced (every gap
// above the longest tap), random weights and margins, channel thresholds on
// both sides of 120 per mille, error lines or not.
TEST(FastForm, RandomShapesAsTheReference)
{
    std::mt19937 rnd(20261213);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rnd() % static_cast<unsigned>(hi - lo + 1)); };
    for (int n = 0; n < 40; ++n) {
        const int nk = pick(1, 3), nr = pick(1, 2), nq = 1 << pick(1, 4);
        std::vector<kt::pair_taps> taps;
        int longest = 0;
        for (int i = 0; i < nk; ++i)
            for (int j = 0; j < nr; ++j) {
                std::vector<int> d;
                const int count = pick(1, 4);
                while (static_cast<int>(d.size()) < count) {
                    const int x = i == 0 && j == 0 && d.empty() ? 0 : pick(0, 12);
                    if (std::find(d.begin(), d.end(), x) == d.end())
                        d.push_back(x);
                }
                longest = std::max(longest, *std::max_element(d.begin(), d.end()));
                taps.push_back({i, j, d});
            }
        const int L = pick(2, 10);
        const bool even = pick(0, 1) == 1;
        std::vector<int> delays{longest + pick(0, 3)};
        const int gap = longest + 1 + pick(0, 5);
        while (static_cast<int>(delays.size()) < L)
            delays.push_back(delays.back() + (even ? gap : longest + 1 + pick(0, 6)));
        std::vector<int> w(L), m(L);
        for (int k = 0; k < L; ++k) {
            w[k] = pick(-2, 3);
            m[k] = pick(-1, 4);
        }
        const int nnpp = std::vector<int>{40, 90, 150, 220}[pick(0, 3)];
        const int wcp = pick(0, 1);
        const std::string name = "random shape " + std::to_string(n) + ": nk " + std::to_string(nk) + ", nr " +
                                 std::to_string(nr) + ", NQ " + std::to_string(nq) + ", " + std::to_string(L) +
                                 (even ? " even" : " uneven") + " delays, " + std::to_string(nnpp) + " per mille";
        SCOPED_TRACE(name);
        const fast_case c{"random", nk, nr, nq, {}, delays, pick(1200, 2600),
                          [=](program& g) {
                              for (const kt::pair_taps& pt : taps) {
                                  g.c.kpr[1][pt.i][pt.j] = static_cast<int32_t>(pt.delays.size());
                                  for (size_t q = 0; q < pt.delays.size(); ++q)
                                      g.c.kpr[2 + q][pt.i][pt.j] = pt.delays[q];
                              }
                              g.c.length = longest + 1;
                              g.p.nnpp = nnpp;
                              g.p.wcp = wcp;
                              for (int k = 0; k < L; ++k) {
                                  g.dp.kdp[k] = w[k];
                                  g.dp.kdp[200 + k] = m[k];
                              }
                          },
                          -1, nullptr, -1};
        check_against_reference(c);
    }
}

void compare(const run_result& ref, const run_result& fast)
{
    const tilmar::kernel& a = ref.g->k;
    const tilmar::kernel& b = fast.g->k;
    ASSERT_GT(a.cnt.mc4[0], 0);
    EXPECT_EQ(a.win.t, b.win.t);
    EXPECT_EQ(a.ctl.end, b.ctl.end);
    // The rows a later step may read: the steps made, back to the row the
    // last iteration decides (row t is written before it is read; older
    // rows are never read again, and the block form leaves them unwritten).
    const int first = a.win.t + 1, last = a.win.t + a.plan.it_delay[a.plan.itert - 1];
    EXPECT_TRUE(same_rows(a.win.info_sym, b.win.info_sym, last, first));
    EXPECT_TRUE(same_rows(a.win.recv_sym, b.win.recv_sym, last, first));
    EXPECT_TRUE(same_rows(a.win.diff_reg, b.win.diff_reg, last, first));
    EXPECT_TRUE(same_rows(a.win.par_sum, b.win.par_sum, last, first));
    EXPECT_TRUE(same_rows(a.win.synd, b.win.synd, last, first));
    EXPECT_TRUE(same(a.win.md2_pos, b.win.md2_pos));
    EXPECT_TRUE(same(a.cnt.mc4, b.cnt.mc4));
    EXPECT_TRUE(same(a.cnt.mcis4, b.cnt.mcis4));
    EXPECT_TRUE(same(a.cnt.mcpis4, b.cnt.mcpis4));
    EXPECT_TRUE(same(a.cnt.ms4, b.cnt.ms4));
    EXPECT_TRUE(same(a.cnt.rc_count, b.cnt.rc_count));
    EXPECT_TRUE(same(a.cnt.errflow, b.cnt.errflow));
    EXPECT_TRUE(same(a.cnt.err_at, b.cnt.err_at));
    EXPECT_TRUE(same(a.cnt.err_place, b.cnt.err_place));
    EXPECT_TRUE(same(a.cnt.err_dist, b.cnt.err_dist));
    EXPECT_TRUE(same(a.cnt.dist_hist, b.cnt.dist_hist));
    EXPECT_EQ(a.cnt.wdist, b.cnt.wdist);
    EXPECT_EQ(a.ctl.poll_count, b.ctl.poll_count);
    EXPECT_EQ(a.cnt.func, b.cnt.func);
    EXPECT_EQ(a.dec.last_vote_entries, b.dec.last_vote_entries);
    EXPECT_EQ(a.src.info_total, b.src.info_total);
    EXPECT_EQ(a.src.cycle, b.src.cycle);
    EXPECT_EQ(a.src.run_value, b.src.run_value);
    EXPECT_EQ(a.src.pat_index, b.src.pat_index);
    EXPECT_EQ(ref.g->gens.noise_gen.a, fast.g->gens.noise_gen.a);
    EXPECT_EQ(ref.g->gens.noise_gen.b, fast.g->gens.noise_gen.b);
    EXPECT_EQ(ref.g->gens.info_gen.a, fast.g->gens.info_gen.a);
    EXPECT_EQ(ref.g->gens.info_gen.b, fast.g->gens.info_gen.b);
    EXPECT_EQ(ref.tr, fast.tr);
    EXPECT_EQ(ref.con, fast.con);
}

INSTANTIATE_TEST_SUITE_P(Kernel, FastForm, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One decoder step on windows filled at random (symbols, registers,
// syndrome components, sent and unsent rows), so that every vote pattern
// occurs: ties, unanimous votes (runner-up -39), weights and margins that
// decide, unsent rows.  The fast form with every instruction set against
// the reference decode_step.
struct step_shape {
    const char* name;
    int nk, nr, nq;
    std::initializer_list<kt::pair_taps> taps;
    std::vector<int> delays;
    std::vector<int> weights; // kdp[k] = w(k) - 1
    std::vector<int> margins;
};

const step_shape step_shapes[] = {
    {"binary_lanes", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}}, {4, 8, 12, 16, 20},
     {0, 1, -1, 3, 30}, {0, 40, 2, 5, 0}},
    {"binary_lanes_one_tap", 1, 1, 2, {{0, 0, {0}}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {0, 0, 1, 1, -1, -1, 2, 2, 0, 0, 1, 1, -1, -1, 2, 2}, {0, 1, 0, 1, 0, 1, 0, 1, 40, 41, 42, 43, 0, 0, 0, 0}},
    {"binary_two_branches", 2, 2, 2, {{0, 0, {0, 2}}, {1, 0, {0, 1}}, {0, 1, {1}}, {1, 1, {0, 3}}},
     {3, 6, 9}, {0, 2, -1}, {0, 41, 1}},
    {"binary_uneven", 1, 2, 2, {{0, 0, {0, 2, 5}}, {0, 1, {1, 3}}}, {2, 7, 9, 15},
     {-30, 0, 1, 2}, {0, 1, 0, 40}},
    {"binary_two_branches_lanes", 2, 2, 2, {{0, 0, {0, 2}}, {1, 0, {0, 1}}, {0, 1, {1}}, {1, 1, {0, 3}}},
     {4, 8, 12, 16}, {0, 2, -1, -40}, {0, 41, 1, 0}},
    // negative register weights (kdp = w - 1), around the start counts -23
    // and -39 of winner and runner-up, mixed with positive ones
    {"binary_lanes_negative_weights", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}},
     {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64},
     // w = -1, -2, -21, -22, -23, -24, -30, -40, 0, 1, -3, -25, -26, -38, -39, -41
     {-2, -3, -22, -23, -24, -25, -31, -41, -1, 0, -4, -26, -27, -39, -40, -42},
     {0, 0, 0, 1, 0, 2, 0, 41, 0, 3, 1, 0, 0, 0, 5, 42}},
    {"binary_lanes_one_vote_negative_weights", 1, 1, 2, {{0, 0, {0}}},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     // w = -1, -2, -21, -22, -23, -24, -30, -40, 0, -3, -38, -39, -41, -25, 1, -20
     {-2, -3, -22, -23, -24, -25, -31, -41, -1, -4, -39, -40, -42, -26, 0, -21},
     {0, 1, 0, 0, 0, 0, 0, 40, 0, 0, 39, 1, 40, 0, 0, 16}},
    // decision delays below the tap delay: the register votes alone
    {"binary_no_votes_negative_weights", 1, 1, 2, {{0, 0, {5}}}, {1, 3, 4, 5},
     {-2, -25, -41, -1}, {0, 0, 1, 0}},
    {"binary_uneven_negative_weights", 1, 2, 2, {{0, 0, {0, 2, 5}}, {0, 1, {1, 3}}},
     {2, 7, 9, 15, 16, 22}, {-23, -24, -2, -41, -25, -42}, {0, 1, 0, 41, 3, 42}},
    {"binary_two_branches_lanes_negative_weights", 2, 2, 2,
     {{0, 0, {0, 2}}, {1, 0, {0, 1}}, {0, 1, {1}}, {1, 1, {0, 3}}}, {4, 8, 12, 16},
     {-2, -23, -24, -41}, {0, 0, 1, 0}},
    // w = 2^24, -2^24, 2000000, -2000000: still side by side
    {"binary_lanes_large_weights", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}}, {4, 8, 12, 16},
     {16777215, -16777217, 1999999, -2000001}, {0, 0, 3, 0}},
    // beyond 2^24: iteration by iteration
    {"binary_large_weights_iteration_by_iteration", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}},
     {4, 8, 12, 16}, {30000000, -30000001, -1, -2}, {0, 0, 0, 0}},
    {"q8_lanes", 2, 1, 8, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 2, 3}}}, {5, 10, 15, 20, 25, 30},
     {0, 2, -1, 0, -30, 5}, {0, 1, 3, 0, 0, 2}},
    {"q4_lanes_three_branches", 3, 2, 4,
     {{0, 0, {0, 1}}, {1, 0, {0, 2}}, {2, 0, {1, 3}}, {0, 1, {2}}, {1, 1, {0, 3}}, {2, 1, {0}}},
     {3, 7, 11}, {1, 0, 0}, {0, 0, 1}},
    // register weights beyond 2^20: counts held in the sort keys
    {"q8_lanes_heavy_register", 2, 1, 8, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 2, 3}}}, {5, 10, 15, 20},
     {0, 2000000, -2000000, 1}, {0, 1, 0, 2}},
    {"q8_lanes_many_votes", 1, 2, 8, {{0, 0, {0, 1, 2, 4, 6, 7}}, {0, 1, {0, 2, 3, 5, 6, 7}}},
     {8, 16, 24}, {0, 3, 0}, {0, 2, 9}},
    {"q16_lanes", 2, 1, 16, {{0, 0, {0, 1, 3}}, {1, 0, {0, 2}}}, {4, 8, 12, 16}, {0, 1, 0, 2}, {1, 0, 0, 2}},
    // sixteen symbols: the values 8..15 counted in a second word of fields
    {"q16_lanes_six_votes", 2, 1, 16, {{0, 0, {0, 1, 3, 7, 12, 14}}, {1, 0, {0, 2, 2, 5, 9, 13}}},
     {15, 30, 45, 60, 75}, {0, 1, -1, 0, 3}, {0, 1, 2, 0, 0}},
    {"q16_lanes_uneven_heavy_register", 1, 2, 16, {{0, 0, {0, 1, 2, 4}}, {0, 1, {0, 3, 5}}},
     {6, 13, 19, 27}, {0, 2000000, -2000000, -30}, {0, 1, 0, 2}},
    {"q16_lanes_many_votes", 1, 3, 16, {{0, 0, {0, 1, 2, 4, 6}}, {0, 1, {0, 2, 3, 5, 6}}, {0, 2, {1, 3, 4, 5, 7}}},
     {8, 16, 24}, {0, 3, 0}, {0, 2, 9}},
    {"q8", 2, 1, 8, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 3, 5}}}, {5, 10, 15}, {0, 2, -1}, {0, 1, 3}},
    // uneven gaps, every one above the longest tap (3 and 4): side by side
    {"binary_lanes_uneven", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}}, {3, 7, 12, 16, 25, 29},
     {0, 1, -1, 3, 30, -23}, {0, 40, 2, 5, 0, 1}},
    {"q8_lanes_uneven", 2, 1, 8, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 2, 3}}}, {4, 9, 15, 20, 31},
     {0, 2, -1, 0, -30}, {0, 1, 3, 0, 0}},
    // one gap equal to the longest tap: iteration by iteration
    {"binary_uneven_gap_at_the_longest_tap", 1, 2, 2, {{0, 0, {0, 2}}, {0, 1, {1, 3}}}, {3, 7, 10, 16},
     {0, 1, -1, 3}, {0, 2, 0, 1}},
    {"q128", 1, 2, 128, {{0, 0, {0, 1}}, {0, 1, {0, 2}}}, {2, 4}, {0, -2}, {0, 0}},
    // the largest alphabet: tables by comparisons, side by side and not
    {"q65536", 1, 2, 65536, {{0, 0, {0, 1}}, {0, 1, {0, 2}}}, {2, 4}, {0, -2}, {0, 0}},
    {"q65536_lanes", 2, 2, 65536, {{0, 0, {0, 1}}, {1, 0, {0, 2}}, {0, 1, {1, 2}}, {1, 1, {0}}}, {3, 6, 9, 13},
     {0, 1, -3, 2}, {0, 1, 0, 3}},
};

void PrintTo(const step_shape& c, std::ostream* os)
{
    *os << c.name;
}

// A program of the shape.
std::unique_ptr<program> step_program(const step_shape& c, kt::capture& cap)
{
    auto g = kt::make_program(c.nk, c.nr, c.nq, c.taps, c.delays, cap);
    for (size_t k = 0; k < c.weights.size(); ++k)
        g->dp.kdp[k] = c.weights[k];
    for (size_t k = 0; k < c.margins.size(); ++k)
        g->dp.kdp[200 + k] = c.margins[k];
    kt::form_plan(*g);
    tilmar::form_decision_plan(g->k.dec, g->k.plan);
    // the row order the plan wants (as at a run start)
    tilmar::window_layout(g->k.win, g->k.win.synd.stride, tilmar::wanted_row_period(g->k.dec));
    g->k.win.t = 1000;
    return g;
}

// Counters cleared, window rows around t = 1000 drawn from the seed.
void random_step(program& g, unsigned seed)
{
    tilmar::kernel& k = g.k;
    for (int32_t* counter : {k.cnt.mc4, k.cnt.mcis4, k.cnt.mcpis4, k.cnt.ms4, k.cnt.rc_count, k.cnt.errflow})
        std::memset(counter, 0, sizeof k.cnt.mc4);
    std::memset(k.cnt.err_at, 0, sizeof k.cnt.err_at);
    std::memset(k.cnt.err_place, 0, sizeof k.cnt.err_place);
    k.cnt.err_slot = 1;
    k.cnt.wdist = 0;
    k.ctl.poll_count = 0;
    std::mt19937 rnd(seed);
    // mostly few distinct values, so that votes agree and tie often
    const int most = seed % 2 ? 4 : 16;
    const int spread = g.p.NQ < most ? g.p.NQ : most;
    for (int row = 1000; row <= 1000 + 40; ++row) {
        k.win.md2_pos[row] = rnd() % 5 == 0 ? (rnd() % 2 ? tilmar::unsent_row : 0) : 1 + rnd() % 7;
        for (int s = 0; s < k.win.synd.stride; ++s) {
            k.win.info_sym[row][s] = static_cast<int32_t>(rnd() % spread);
            k.win.recv_sym[row][s] = static_cast<int32_t>(rnd() % spread);
            k.win.diff_reg[row][s] = static_cast<int32_t>(rnd() % spread);
            k.win.synd[row][s] = static_cast<int32_t>(rnd() % spread);
        }
    }
}

class FastStep : public ::testing::TestWithParam<step_shape> {};

TEST_P(FastStep, SameDecisionsAsTheReference)
{
    const step_shape& c = GetParam();
    kt::capture cap_ref, cap, cap_time;
    auto ref = step_program(c, cap_ref);
    auto fast = step_program(c, cap);
    // the same with the rows in time order (the lanes then read rows a gap apart)
    auto in_time = step_program(c, cap_time);
    tilmar::window_layout(in_time->k.win, in_time->k.win.synd.stride, 1);
    // the shapes named so decide all iterations of a step side by side
    ASSERT_EQ(std::string(c.name).find("lanes") != std::string::npos, fast->k.dec.lanes_ok);
    for (unsigned seed = 1; seed <= 300; ++seed) {
        random_step(*ref, seed);
        tilmar::decode_step(kt::decoder_of(*ref));
        for (mtd::isa isa : {mtd::isa::plain, mtd::isa::avx2, mtd::isa::avx512}) {
            if (!mtd::isa_usable(isa))
                continue;
            for (program* f : {fast.get(), in_time.get()}) {
                random_step(*f, seed);
                f->k.dec.isa = isa;
                tilmar::choose_lanes(f->k.dec, f->k.win); // as a run start does
                tilmar::decode_step_fast(kt::decoder_of(*f));
                const tilmar::kernel& a = ref->k;
                const tilmar::kernel& b = f->k;
                SCOPED_TRACE(std::string(mtd::isa_name(isa)) + " seed " + std::to_string(seed) +
                             " row period " + std::to_string(b.win.row_period));
                ASSERT_TRUE(same_rows(a.win.recv_sym, b.win.recv_sym, 1041));
                ASSERT_TRUE(same_rows(a.win.diff_reg, b.win.diff_reg, 1041));
                ASSERT_TRUE(same_rows(a.win.synd, b.win.synd, 1041));
                ASSERT_TRUE(same(a.cnt.mc4, b.cnt.mc4));
                ASSERT_TRUE(same(a.cnt.mcis4, b.cnt.mcis4));
                ASSERT_TRUE(same(a.cnt.mcpis4, b.cnt.mcpis4));
                ASSERT_TRUE(same(a.cnt.ms4, b.cnt.ms4));
                ASSERT_TRUE(same(a.cnt.rc_count, b.cnt.rc_count));
                ASSERT_TRUE(same(a.cnt.errflow, b.cnt.errflow));
                ASSERT_TRUE(same(a.cnt.err_at, b.cnt.err_at));
                ASSERT_TRUE(same(a.cnt.err_place, b.cnt.err_place));
                ASSERT_EQ(a.cnt.wdist, b.cnt.wdist);
                ASSERT_EQ(a.dec.last_vote_entries, b.dec.last_vote_entries);
                ASSERT_EQ(a.ctl.poll_count, b.ctl.poll_count);
            }
        }
    }
}

// Error-free runs over NQ = 2: every vote and every register is 0, so the
// single value 0 wins, whatever the register's weight, and no form inverts
// anything.  The first case is the smallest run in which the binary count
// once inverted every symbol (w(k) = -1, no formed component, 20 steps).
TEST(FastForm, ErrorFreeBinaryRunsNeverInvert)
{
    struct shape {
        const char* name;
        std::initializer_list<kt::pair_taps> taps;
        std::vector<int> delays;
    };
    const shape shapes[] = {
        {"register alone", {{0, 0, {5}}}, {1}},
        {"one vote", {{0, 0, {5}}}, {5}},
        {"uneven delays", {{0, 0, {0, 2, 5}}}, {2, 5, 9}},
        {"even delays", {{0, 0, {0, 2, 5}}}, {6, 12, 18, 24}},
    };
    for (const shape& sh : shapes)
        for (int kdp : {-2, -3, -4, -22, -23, -24, -25, -31, -41, -42}) {
            SCOPED_TRACE(std::string(sh.name) + ", kdp " + std::to_string(kdp));
            const fast_case c{sh.name, 1, 1, 2, sh.taps, sh.delays, 20, [kdp](program& g) {
                                  for (int k = 0; k < g.p.itert; ++k)
                                      g.dp.kdp[k] = kdp;
                                  g.p.ndkdd = 20;
                              }};
            run_result ref;
            run(ref, c, kernel_form::reference);
            ASSERT_EQ(ref.g->k.cnt.mcis4[0], 0);
            ASSERT_EQ(ref.g->k.cnt.mc4[1], 0); // no channel errors
            for (mtd::isa isa : {mtd::isa::plain, mtd::isa::avx2, mtd::isa::avx512}) {
                if (!mtd::isa_usable(isa))
                    continue;
                SCOPED_TRACE(mtd::isa_name(isa));
                run_result fast;
                run(fast, c, kernel_form::fast, isa);
                EXPECT_EQ(fast.g->k.cnt.mcis4[0], 0);
                EXPECT_EQ(fast.g->k.cnt.mc4[fast.g->p.itert + 2], 0); // errors after the last iteration
                EXPECT_EQ(ref.tr, fast.tr);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Kernel, FastStep, ::testing::ValuesIn(step_shapes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

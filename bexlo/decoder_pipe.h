// Inside the decoder: the plan, scratch and loop of the pipelined form,
// shared by its kernels (bexlo/decoder_kernel.inc, built once for each
// instruction set in decoder_pipe.cpp) and the dispatch (decoder.cpp).
//
// When every decision delay exceeds the one before it by at least the
// longest tap delay maxe, a decision of iteration k at row x meets only
// decisions at rows x - maxe .. x + maxe, and in the single pass over the
// rows iteration k - 1 has by then made all of its decisions there and
// iteration k + 1 none.  So any order that keeps every iteration at least
// maxe rows behind the one before it gives the same result, for example:
// load a chunk of rows, let iteration 0 decide up to maxe rows short of the
// loaded end, iteration 1 up to maxe rows short of iteration 0, and so on.
// The rows in flight live in a small scratch, branch by branch: the own
// metric of each information symbol signed by its difference bit (positive
// once inverted) and the vote of each check signed by its syndrome bit
// (positive when violated), so that an inversion only negates entries.
#pragma once

#include "bexlo/planes.h"
#include "bexlo/state.h"

#include <cstdint>

namespace bexlo {

constexpr int32_t pipe_chunk = 4096;   // rows loaded at a time (divides 65536)
constexpr int32_t pipe_pad = 64;       // scratch rows past the loaded ones that vectors may read

// The taps of a code, in the order of kpr (information branch, check
// branch, tap): of each information branch its check branches and delays,
// of each check branch its information branches and delays.
struct code_taps {
    int32_t ntaps[4];            // taps of each information branch
    int32_t tap_r[4][20];        // their check branches
    int32_t tap_e[4][20];        // and delays
    int32_t check_taps[4];       // taps of each check branch
    int32_t check_i[4][20];      // their information branches
    int32_t check_e[4][20];      // and delays
    int32_t maxe;                // the longest delay
    int32_t most_taps;           // the most taps of an information branch
};

// The taps of the nk x nr branch pairs of p into t; false (t incomplete)
// when a pair has other than 0..5 taps or a delay lies outside 0..nbeg.
// Inline: the general decoder's loop keeps the tables of a local it can see
// whole.
inline bool gather_taps(const bexlo_params& p, code_taps& t)
{
    t = code_taps{};
    for (int32_t i = 0; i < p.nk; ++i)
        for (int32_t r = 0; r < p.nr; ++r) {
            const int32_t n = p.kpr[1][i][r];
            if (n < 0 || n > 5)
                return false;
            for (int32_t j = 1; j <= n; ++j) {
                const int32_t e = p.kpr[1 + j][i][r];
                if (e < 0 || e > nbeg)
                    return false;
                t.tap_r[i][t.ntaps[i]] = r;
                t.tap_e[i][t.ntaps[i]++] = e;
                t.check_i[r][t.check_taps[r]] = i;
                t.check_e[r][t.check_taps[r]++] = e;
                if (e > t.maxe)
                    t.maxe = e;
            }
            if (t.ntaps[i] > t.most_taps)
                t.most_taps = t.ntaps[i];
        }
    return true;
}

struct pipe_plan : code_taps {
    int32_t nk, nr, iterat, ndkdd, total;
    int32_t end[20];             // iteration k decides rows 1 .. end[k] - 1 (from nbeg)
    int16_t weight[20];          // own weight of each iteration
    int16_t limit[20];           // 2 * nmst, clamped to what a vote can reach
    int32_t dpos;                // rows after an inversion that its checks cannot reach
    bool zero_diff;              // two branches meet on a check at the same delay
    bool narrow;                 // the scratch holds 8-bit entries: every vote fits 8 bits, or
    int32_t split;               // (if not 0) its two parts do: the own term and the first
                                 // `split` taps of a padded branch, and the other taps
};

// The arrays hold 16-bit or (narrow plans) 8-bit entries.
struct pipe_scratch {
    char* mem = nullptr;
    int32_t cap = 0;      // rows of each array
    int32_t esize = 2;    // bytes of an entry
    int32_t base = 0;     // plane row (from nbeg) of scratch row 0
    char* O[4] = {};      // signed own metric of information branch i
    char* E[4] = {};      // -1 where the received symbol, with its difference bit, differs from the sent one
    char* V[4] = {};      // signed vote of check branch r
    char* R[4] = {};      // received symbol of information branch i
    char* Z = nullptr;    // zeros: the votes of the taps a branch lacks
    // Plane bytes of the next chunk not yet asked for: stream q from
    // ahead[q] to ahead_end[q] (q from ahead_q on).
    static constexpr int streams = 12;
    const char* ahead[streams] = {};
    const char* ahead_end[streams] = {};
    int32_t ahead_q = streams;
};

// Asks memory for the next line of the next chunk's plane rows, if any is
// left, so that memory works while the iterations decide.
inline void prefetch_step(pipe_scratch& sc)
{
    while (sc.ahead_q < pipe_scratch::streams && sc.ahead[sc.ahead_q] >= sc.ahead_end[sc.ahead_q])
        ++sc.ahead_q;
    if (sc.ahead_q < pipe_scratch::streams) {
        __builtin_prefetch(sc.ahead[sc.ahead_q], 0, 1);
        sc.ahead[sc.ahead_q] += 64;
    }
}

struct pipe_pos {
    int32_t fill = 0;    // rows loaded: 0 .. fill - 1
    int32_t wb = 0;      // rows done with: 0 .. wb - 1
    int32_t pos[20] = {};   // next row of each iteration
};

typedef bool (*load_fn)(const pipe_plan&, const sim_planes&, pipe_scratch&, int32_t, int32_t,
                        int32_t*);
typedef void (*write_back_fn)(const pipe_plan&, sim_planes&, const pipe_scratch&, int32_t, int32_t);
typedef void (*decide_fn)(const pipe_plan&, pipe_scratch&, sim_counts&, int32_t, int32_t, int32_t);

struct pipe_kernels {
    load_fn load;               // loads rows into the scratch, forming the syndrome
    write_back_fn write_back;   // takes the dump rows among rows done with
    decide_fn decide;           // one iteration's decisions over rows, and their count
};

// The plan of the pipelined form, or false when p (with planes of s) does
// not have its shape.
bool make_plan(const bexlo_params& p, const sim_planes& s, pipe_plan& pl);

// Runs the pipeline to the end (true), or stops at a row the scratch does
// not take (false; the counters and the window are then incomplete).
bool pipeline_loop(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                   pipe_pos& ps, const pipe_kernels& kn);

// The whole pipeline with the kernels of one instruction set and scratch
// width (decoder_pipe.cpp).
bool run_pipeline_sse2(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                       pipe_pos& ps);
bool run_pipeline_avx2(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                       pipe_pos& ps);
bool run_pipeline_avx512(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                         pipe_pos& ps);

// The dump rows as the planes hold them before decoding: difference bits
// 0, decisions and syndrome the received hard decisions.
void raw_window(const sim_planes& s, decoder_window& win);

} // namespace bexlo

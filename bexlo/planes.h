// The symbol planes of the simulation and its counters.
//
// Every plane is a table of 16-bit symbols indexed by row (time step) and
// column (branch).  Only the columns in use are stored: the information-side
// planes hold `nk` columns, the check-side planes `nr`, row after row
// (element [T][c] at T * columns + c), so that a row's branches sit together
// and consecutive rows follow each other.
#pragma once

#include "bexlo/state.h"
#include "common/clock.h"
#include "common/output.h"
#include "common/progress.h"

#include <cstdint>
#include <cstdlib>

namespace bexlo {

// Information is generated for rows nbeg .. 13,999,999.
constexpr int32_t info_rows_end = 14000000;
constexpr int32_t tail_rows = 50000;          // rows after the decoded span that pass the channel
constexpr int32_t dump_first = -5;            // dump window: rows nbeg - 5 .. nbeg + 54
constexpr int32_t dump_rows = 60;
constexpr int32_t soft_info_fill = -99;
constexpr int counter_count = 124;

struct sim_planes {
    int32_t rows = 0;      // rows of every plane
    int32_t nk = 0;        // columns of the information-side planes
    int32_t nr = 0;        // columns of the check-side planes
    int16_t* info_sym = nullptr;     // transmitted information symbols
    int16_t* recv_sym = nullptr;     // received hard decisions, then the decoder's decisions
    int16_t* diff_reg = nullptr;     // decoder's difference register
    int16_t* soft_info = nullptr;    // soft metric of each received information symbol
    int16_t* par_sum = nullptr;      // encoded check symbols
    int16_t* synd = nullptr;         // received check symbols, then the syndrome
    int16_t* soft_check = nullptr;   // soft metric of each received check symbol
    mtd::progress_line* progress = nullptr;   // progress line of the phases, or none
    const mtd::run_clock* clk = nullptr;

    sim_planes() = default;
    sim_planes(const sim_planes&) = delete;
    sim_planes& operator=(const sim_planes&) = delete;
    ~sim_planes();
};

// Allocates the seven planes with `rows` rows and fills them (soft_info with
// -99, the others with 0).  Returns false, with every plane released, when
// the memory cannot be had.
bool alloc_planes(sim_planes& s, int32_t rows, int32_t nk, int32_t nr);

// Releases the planes (also done when a sim_planes goes out of scope).
void free_planes(sim_planes& s);

// Element [T][c] of an information-side or a check-side plane.
inline int16_t& info_at(const sim_planes& s, int16_t* plane, int32_t T, int32_t i)
{
    return plane[static_cast<int64_t>(T) * s.nk + i];
}
inline int16_t& check_at(const sim_planes& s, int16_t* plane, int32_t T, int32_t r)
{
    return plane[static_cast<int64_t>(T) * s.nr + r];
}

// For each check branch r, the places of its taps relative to row T of an
// information-side plane: -delay * nk + i, ntaps[r] of them.
inline void check_tap_offsets(const bexlo_params& p, int32_t ntaps[4], int64_t tap_off[4][4 * 5])
{
    for (int32_t r = 0; r < p.nr; ++r) {
        ntaps[r] = 0;
        for (int32_t i = 0; i < p.nk; ++i)
            for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                tap_off[r][ntaps[r]++] = -static_cast<int64_t>(p.kpr[1 + j][i][r]) * p.nk + i;
    }
}

// Progress of a phase (rows done out of total) on the progress line, when
// one is set and a rewrite is due.  Callers test it every 65536 rows.
void show_phase(const sim_planes& s, const char* phase, int64_t done, int64_t total);

// Dump of column 0 of a plane for rows nbeg - 5 .. nbeg + 54: the labels,
// then each value as " %d" to the console and to the transcript.
void dump_column(mtd::out_pair& out, const char* con_label, const char* tr_label,
                 const sim_planes& s, const int16_t* plane, int32_t columns);

// Counters of the simulation and the information source's state.
struct sim_counts {
    int32_t mc4[counter_count] = {};
    int32_t ms4[counter_count] = {};
    int32_t infcount = 0;   // information ones generated
    int32_t infn = 0;       // the same count, printed after the encoder
    int32_t inftot = 0;     // information symbols generated
    int32_t isan = 0;       // printed only; no phase advances it
    int32_t pattern_pos = 0;   // position in info_pattern, 1..29 once used
};

} // namespace bexlo

// The symbol planes of the simulation and its counters.
//
// The planes are compact: one byte a symbol, and only what the phases after
// the one that writes a plane still read.
//
//   info_sym    the sent information (0/1), written by the information
//               source, read by the encoder and by the decoder's error count;
//   recv_info   each received information symbol as one signed byte: its
//               soft metric (1..15), negative where the hard decision is 1;
//   recv_check  the encoded check symbols par_sum (0/1) after the encoder;
//               the noise pass turns each into its received symbol, a signed
//               metric as in recv_info.
//
// A byte of 0 is a row the channel never reached: hard decision 0, and the
// fill of the planes it stands for (soft metric -99 on the information
// side, 0 on the check side), which the reports print.  The decoder keeps
// its decisions, difference register and syndrome in a rolling scratch of
// its own; only the rows the reports dump (decoder_window) and the counters
// leave it.
//
// Each plane holds the columns in use (nk information branches, nr check
// branches), one after the other, each contiguous along the rows: element
// [T][c] at c * rows + T.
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
constexpr int32_t soft_info_fill = -99;       // soft metric of an information symbol never received
constexpr int counter_count = 124;

// The decoder's rows of the dumps: difference register, decisions and
// syndrome (column 0) of rows nbeg - 5 .. nbeg + 54 after decoding.
struct decoder_window {
    int16_t diff_reg[dump_rows] = {};
    int16_t recv_sym[dump_rows] = {};
    int16_t synd[dump_rows] = {};
};

struct sim_planes {
    int32_t rows = 0;      // rows of every plane
    int32_t nk = 0;        // columns of the information-side planes
    int32_t nr = 0;        // columns of the check-side plane
    uint8_t* info_sym = nullptr;   // sent information symbols
    int8_t* recv_info = nullptr;   // received information symbols (signed metrics)
    int8_t* recv_check = nullptr;  // par_sum, then the received check symbols (signed metrics)
    decoder_window window;         // what the decoder leaves for its dumps
    mtd::progress_line* progress = nullptr;   // progress line of the phases, or none
    const mtd::run_clock* clk = nullptr;

    sim_planes() = default;
    sim_planes(const sim_planes&) = delete;
    sim_planes& operator=(const sim_planes&) = delete;
    ~sim_planes();
};

// Allocates the three planes with `rows` rows, all zero.  Returns false,
// with every plane released, when the memory cannot be had.
bool alloc_planes(sim_planes& s, int32_t rows, int32_t nk, int32_t nr);

// Releases the planes (also done when a sim_planes goes out of scope).
void free_planes(sim_planes& s);

// Column c of a plane: its rows 0 .. rows - 1.
template <typename E>
inline E* column(const sim_planes& s, E* plane, int32_t c)
{
    return plane + static_cast<int64_t>(c) * s.rows;
}

// A received symbol as a signed byte, and back: its hard decision and its
// soft metric (the planes' fill where the channel never reached it).
inline int8_t received(int32_t bit, int32_t metric)
{
    return static_cast<int8_t>(bit ? -metric : metric);
}
inline int32_t hard_bit(int8_t b)
{
    return b < 0 ? 1 : 0;
}
inline int32_t info_metric(int8_t b)
{
    return b == 0 ? soft_info_fill : b < 0 ? -b : b;
}
inline int32_t check_metric(int8_t b)
{
    return b < 0 ? -b : b;
}

// Progress of a phase (rows done out of total) on the progress line, when
// one is set and a rewrite is due.  Callers test it every 65536 rows.
void show_phase(const sim_planes& s, const char* phase, int64_t done, int64_t total);

// Dump of rows nbeg - 5 .. nbeg + 54 (those below s.rows): the labels, then
// value(T) of each row as " %d" to the console and to the transcript.
template <typename F>
void dump_window(mtd::out_pair& out, const char* con_label, const char* tr_label,
                 const sim_planes& s, F value)
{
    mtd::out_con(out, "%s", con_label);
    mtd::out_tr(out, "%s", tr_label);
    for (int32_t T = nbeg + dump_first; T < nbeg + dump_first + dump_rows && T < s.rows; ++T)
        mtd::out_both(out, " %d", static_cast<int>(value(T)));
}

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

// The simulation kernel of tilmar: symbol window, information source and
// encoder, channel, multithreshold decoder, run counters.
#pragma once

#include <cstdint>

namespace tilmar {

constexpr int window_rows = 238102;    // rows of the symbol window
constexpr int window_slots = 42;       // slots (branches) per row
constexpr int counter_size = 126;      // entries of every counter array
constexpr int ring_size = 2008;        // error-place ring, distances, histogram
constexpr int max_votes = 42 * 16 + 1; // register + at most 16 taps of 42 check branches
constexpr int32_t unsent_row = -111;   // md2_pos of a row no step of the run has written

// How the last run ended.
enum class run_end : int32_t {
    complete = 0,      // all ndkdd steps made, finish_run done
    error_limit = 1,   // errlim passed: run ended before a step's information
    user_end = 2,      // the pause was answered with an end key
};

// Everything a simulation run works on (window, counters, error places).
// Large (about 200 MB): lives inside the heap-allocated program.
struct kernel_state {
    // ---- symbol window: row t is the current step, row t + d the step d earlier
    int32_t info_sym[window_rows][window_slots] = {}; // transmitted information symbols
    int32_t recv_sym[window_rows][window_slots] = {}; // received symbols, then the decisions
    int32_t diff_reg[window_rows][window_slots] = {}; // decision minus received symbol
    int32_t par_sum[window_rows][window_slots] = {};  // encoder parity sums
    int32_t synd[window_rows][window_slots] = {};     // check symbols, then syndrome components
    int32_t md2_pos[window_rows] = {};                // block position of the row's step
    int32_t t = 0;                               // current row

    // ---- information source and concatenation block
    int32_t md2_count = 0;      // block counter 1..md2l (0 at run start)
    int32_t pat_index = 0;      // information mode 2: pattern index 1..29
    int32_t run_value = 0;      // information mode 3: running value
    int32_t cycle = 1;          // information mode 4: cycle counter 1..NQ-3 (1 at pass start)
    int64_t info_total = 0;     // sum of all information symbols since program start

    // ---- run counters; entry 3 + k belongs to decoder iteration k
    int32_t mc4[counter_size] = {};     // [0] info symbols sent, [1]/[2] channel events, decoder errors
    int32_t mcis4[counter_size] = {};   // threshold inversions
    int32_t mcpis4[counter_size] = {};  // inversions leaving the symbol right
    int32_t ms4[counter_size] = {};     // [2] nonzero syndrome at formation; nonzero after iteration
    int32_t rc_count[counter_size] = {}; // decisions leaving a nonzero register
    int32_t errflow[counter_size] = {};  // register nonzero and right, or zero and wrong
    int32_t err_at[counter_size][90] = {}; // wrong decisions per iteration row and branch
    int32_t wdist = 0;                   // nonzero syndrome + registers after the last iteration

    // ---- error-place ring (slots 1..999 used) and distance histogram
    int32_t err_place[ring_size] = {};
    int32_t err_dist[ring_size] = {};
    int32_t err_slot = 1;
    int32_t dist_hist[ring_size] = {};   // [1..999] distances, [1999] distances >= 2000
    int32_t last_final_place = 0;        // mc4[0] at the last final error line
    int32_t last_prelim_place = 0;       // mc4[0] at the last preliminary error line

    // ---- pass and program scope
    int32_t stat_gap = 0;        // steps since the last statistics block (0 at pass start)
    int32_t poll_count = 0;      // decoder iterations since the last keyboard poll
    int32_t func = 0;            // result of the last completed run
    int32_t err_dec = 0;         // wrong decisions of the last iteration in the last run
    int32_t last_vote_entries = 0; // vote-table entries of the last decision
    run_end end = run_end::complete;
    bool stop = false;           // the current run ends before its next step

    // ---- decision scratch
    int32_t nvspr2c[max_votes] = {};   // [0] register, [1..njnn2] syndrome votes
    int32_t vote_copy[max_votes] = {}; // votes as collected (trace)
    int32_t njnn2 = 0;
    int32_t vote_val[max_votes] = {};  // vote table: values in order of first appearance
    int32_t vote_cnt[max_votes] = {};  // and their counts
    int32_t nmaxgl = 0, nvwalue = 0, nmax2 = 0, nvwalue2 = 0;
};

} // namespace tilmar

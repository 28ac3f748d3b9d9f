// The run plan: everything the stages read from the parameters, the code
// and the parameter vector, formed once at run start by the program
// (form_run_plan, tilmar/run_setup.h).  The stages read nothing else of the
// program's set-up.
#pragma once

#include "tilmar/kernel/limits.h"

#include <cstdint>

namespace tilmar {

// Which channel disturbs the symbols: the standard one (information symbols
// at nnpp/1024, check symbols' events at nnpp/1000), or the symmetric one
// (every symbol at nnpp/1000, error values uniform over 1..NQ-1), which the
// command line chooses.
enum class channel_kind : int32_t { standard = 0, symmetric = 1 };

struct run_plan {
    // ---- the code
    int32_t nk = 0, nr = 0;       // information and check branches
    int32_t nq = 2, qmask = 1;    // alphabet NQ and NQ - 1
    int32_t length = 0;           // code length (largest delay + 1), for the error lines
    int32_t tap_n[window_slots][window_slots] = {};     // [i][j] tap count, 0..16
    int32_t tap_d[window_slots][window_slots][16] = {}; // [i][j][q] tap delays
    int32_t branch_class[window_slots] = {}; // class 0 or 1 of information branch i
    // the taps again by check branch, for the encoder and the syndrome
    int32_t code_start[40] = {};         // taps of check branch j: first place
    int32_t code_len[40] = {};           // and number of places
    int32_t code_d[40 * 40 * 16] = {};   // every tap of (i, j): delay d
    int32_t code_i[40 * 40 * 16] = {};   // and branch i

    // ---- the decoder's iterations (k from 0)
    int32_t itert = 0;                   // decoder iterations
    int32_t it_delay[max_iterations] = {};    // decision delay D(k) (npdcr[k + 1])
    int64_t it_weight[max_iterations] = {};   // register weight w(k) = kdp[k] + 1
    int32_t it_margin[max_iterations] = {};   // nprg(k), 0 or more
    int32_t it_margin_entry[max_iterations] = {}; // the kdp entry of the margin as given (trace)
    int32_t it_voters[2][max_iterations] = {}; // check branches 0..n-1 vote, per branch class

    // ---- switches
    int32_t infind = 0;          // information mode 0..4 (others write nothing)
    bool parity = false;         // mbmod > 0: concatenation parity on the last branch
    int32_t md2l = 0;            // steps of a concatenation block
    int32_t nnpp = 0;            // channel threshold, per mille
    channel_kind channel = channel_kind::standard; // the channel's draw rule
    bool in_symbol = false;      // nopt = 1: information errors go into the received symbol
    bool check_noise = false;    // nabc != 0: check symbols have error events
    int32_t errlim = 0;          // error limit of the last iteration
    int32_t ndkdd = 0;           // steps of the run
    int32_t stat_period = 0;     // ndkdd / 5: steps between statistics blocks
    bool trace = false;          // nprqq > 0: coder and register traces
    bool iteration_lines = false; // sprt = 2: a line per iteration and branch
    bool error_lines = false;    // wcp = 0: error lines and statistics blocks
    bool func_is_distance = false; // vardist = 0: func is wdist, else err_dec
    int32_t slide = 0;           // slide length of the run
};

} // namespace tilmar

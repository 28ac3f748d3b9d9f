// The simulation kernel of tilmar: symbol window, information source and
// encoder, channel, multithreshold decoder, run counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <termios.h>

#include "common/gen_fast.h"
#include "common/progress.h"

namespace tilmar {

struct program;

constexpr int window_rows = 238102;    // rows of the symbol window
constexpr int window_slots = 42;       // slots (branches) per row
constexpr int counter_size = 126;      // entries of every counter array
constexpr int ring_size = 2008;        // error-place ring, distances, histogram
constexpr int max_votes = 42 * 16 + 1; // register + at most 16 taps of 42 check branches
constexpr int32_t unsent_row = -111;   // md2_pos of a row no step of the run has written

// Which form of the kernel run_step uses: the plainly written reference
// stages, or the fast ones (buffered generator draws, decisions from a
// precomputed plan).  Both give the same window, counters and texts.
enum class kernel_form : int32_t { reference = 0, fast = 1 };

constexpr int plan_pool_size = 1 << 16; // tap places of the fast decision plan

// How the last run ended.
enum class run_end : int32_t {
    complete = 0,      // all ndkdd steps made, finish_run done
    error_limit = 1,   // errlim passed: run ended before a step's information
    user_end = 2,      // the pause was answered with an end key
};

// One table of the symbol window: rows of `stride` slots (at least the
// branches in use and at least 2), kept in the window block of the kernel
// state, row r at place pos[r] (the row order of the block, see
// window_layout).  table[r][i] is slot i of row r.
struct window_table {
    int32_t* cell = nullptr;
    int32_t stride = 0;
    const int32_t* pos = nullptr;
    int32_t* operator[](int64_t r) const { return cell + static_cast<int64_t>(pos[r]) * stride; }
};

// Everything a simulation run works on (window, counters, error places).
// The window block holds window_rows rows of each table, each row as wide as
// the branches in use (2 to 42 slots): about 1.9 MB per table and slot pair.
struct kernel_state {
    // ---- symbol window: row t is the current step, row t + d the step d earlier
    window_table info_sym;  // transmitted information symbols
    window_table recv_sym;  // received symbols, then the decisions
    window_table diff_reg;  // decision minus received symbol
    window_table par_sum;   // encoder parity sums
    window_table synd;      // check symbols, then syndrome components
    std::unique_ptr<int32_t[]> window_block; // the five tables, one after another
    size_t window_cells = 0;                 // cells of the block
    // Row order of the tables: row r lies at place (r mod period) * height
    // + r div period, so rows period apart are neighbours (period 1: row r
    // at place r), with height = window_rows / period rounded up places a
    // column.
    int32_t row_pos[window_rows] = {};
    int32_t row_period = 0;                  // 0 before the first layout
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
    int64_t vote_cnt[max_votes] = {};  // and their counts
    int32_t vote_entries = 0;
    int64_t nmaxgl = 0, nmax2 = 0;     // best and runner-up counts
    int32_t nvwalue = 0, nvwalue2 = 0; // their values

    // ---- run plan, formed at run start from the parameters and the code
    int32_t nk = 0, nr = 0, nq = 2, qmask = 1, itert = 0;
    int32_t tap_n[window_slots][window_slots] = {};     // [i][j] tap count, 0..16
    int32_t tap_d[window_slots][window_slots][16] = {}; // [i][j][q] tap delays
    int32_t branch_class[window_slots] = {}; // class 0 or 1 of information branch i
    int32_t it_delay[100] = {};    // decision delay D(k)
    int64_t it_weight[100] = {};   // register weight w(k) = kdp[k] + 1
    int32_t it_margin[100] = {};   // nprg(k), 0 or more
    int32_t it_voters[2][100] = {}; // check branches 0..n-1 vote, per branch class
    int32_t parity_rows = 0;       // rows summed by the concatenation parity
    int32_t slide = 0;             // slide length of the run

    // ---- fast forms
    kernel_form form = kernel_form::fast;
    bool draws_live = false;          // the draws below stand for gens (settle_draws)
    mtd::gen_draws noise_draws;       // buffered noise_gen steps
    mtd::gen_draws info_draws;        // buffered info_gen steps
    bool plan_ok = false;             // the decision plan below fits its pool
    bool plan_binary = false;         // NQ = 2: votes counted, not tabled
    int32_t plan_start[100][40] = {}; // first tap place of iteration k, branch i
    int32_t plan_votes[100][40] = {}; // places that vote (a prefix)
    int32_t plan_all[100][40] = {};   // places the inversion changes
    int32_t plan_d[plan_pool_size] = {};   // synd place: row r - plan_d,
    int32_t plan_j[plan_pool_size] = {};   // slot plan_j
    int32_t code_start[40] = {};      // taps of check branch j: first place
    int32_t code_len[40] = {};        // and number of places
    int32_t code_d[40 * 40 * 16] = {};   // every tap of (i, j): delay d
    int32_t code_i[40 * 40 * 16] = {};   // and branch i
    // all iterations of a step side by side (lanes.cpp): evenly spaced
    // decision delays wider apart than the longest tap, the same voting taps
    // in every iteration
    mtd::gen_isa isa = mtd::gen_best_isa(); // widest instruction set for the lanes
    bool lanes_ok = false;
    bool lanes_binary = false;         // NQ = 2, one branch: votes counted
    int32_t lane_gap = 0;              // D(k + 1) - D(k)
    int32_t lane_w[16] = {};           // w(k) of lane k
    int32_t lane_m[16] = {};           // margin of lane k

    // ---- keyboard
    bool kb_ready = false;       // handlers installed, terminal prepared
    bool kb_raw = false;         // the terminal is in single-key mode
    bool kb_eof = false;         // stdin has reached its end
    int32_t kb_pending = -1;     // a key seen by the test, not yet read
    termios kb_saved = {};       // terminal settings to restore

    // ---- progress line on a terminal's stderr
    mtd::progress_line progress;
    int32_t pass_count = 0;      // passes started so far
};

// ---- run control (window.cpp, source.cpp, statistics.cpp)

// Why the code and parameters cannot be simulated in the window (delays,
// tap counts, alphabet), or nullptr when they can.  msg receives the text.
const char* window_fit_problem(const program& g, char* msg, int msg_size);

// Lays the five window tables out with rows of `stride` slots (2..42) in
// the row order of `period` (1 or more) and clears them; the block is
// allocated again only when it has to grow.
void window_layout(kernel_state& k, int32_t stride, int32_t period = 1);

// Allocates the window's tables for that layout ahead of the run (the run
// start then finds them allocated); throws std::bad_alloc.
void window_reserve(kernel_state& k, int32_t stride, int32_t period = 1);

// The row order the run plan wants: the lanes' gap when all iterations of a
// step are decided side by side (their rows are then neighbours), else 1.
int32_t wanted_row_period(const kernel_state& k);

// Run start: clears the window and the run counters, forms the run plan,
// sets t = slide_len and re-seeds both generators (kst1 grows by vartotssc).
void run_start(program& g);

// One simulation step: information, encoder, channel, syndrome, decoder,
// statistics, window slide.  Sets k.stop when the run ends early.
void run_step(program& g);

// After the last step of a complete run: err_dec, func and the "sum=" lines.
void finish_run(program& g);

// Hands the generator states back to g.gens after fast steps (the fast
// form keeps them in buffered draws while a run goes on); call after the
// last step of a run before anything reads g.gens.
void settle_draws(program& g);

// ---- stages (used by run_step, exposed for tests)
void form_run_plan(program& g);
void next_block_position(program& g);
bool check_error_limit(program& g);
void draw_information(program& g);
void encode(program& g);
void coder_trace(program& g);
void channel(program& g);
void form_syndrome(program& g);
void decode_step(program& g);
// Fast forms of the stages (fast.cpp): the same results as draw_information,
// channel and decode_step; decode_step_fast falls back to decode_step where
// its plan does not apply (traces, progress lines, a plan too large).
void draw_information_fast(program& g);
void channel_fast(program& g);
void form_decision_plan(kernel_state& k);
void encode_fast(program& g);
void form_syndrome_fast(program& g);
void decode_step_fast(program& g);
// Whether the lanes fit the run plan (sets lanes_ok and the lane tables).
void form_lane_plan(kernel_state& k);
// The decisions of all iterations of a step side by side with the
// instruction set k.isa; false (nothing done) when that set cannot run here
// or has no lane form (then the caller decides iteration by iteration).
bool decide_lanes(program& g);
void slide_window(program& g);
void print_statistics(program& g);
void count_decision(program& g, int k, int i, int r);
// The part of count_decision after the counters of a wrong decision: the
// error-place ring, the distances and the error lines (last two iterations).
void record_wrong(program& g, int k, int i);
void count_iteration(program& g, int k, int r);

// ---- keyboard and signals (keyboard.cpp)

// Installs the SIGINT/SIGTERM handlers and puts a terminal on stdin into
// single-key mode (no echo, no line buffering, signal keys kept); once.
void keyboard_init(kernel_state& k);
// Restores the terminal settings changed by keyboard_init.
void keyboard_restore(kernel_state& k);
// True when a key is waiting; never blocks.  On a pipe or file a readable
// byte is a key and the end of the input is none.
bool key_waiting(kernel_state& k);
// Reads one key, blocking; the end of the input counts as a key (-1).
// After a signal it returns 'e' at once.
int read_key(kernel_state& k);
// The pause of a run: at the start of every decoder iteration, a key test
// every 1001 iterations; an end answer sets k.stop, k.end and endreq.
void poll_keyboard(program& g);
// True once SIGINT or SIGTERM has arrived.
bool signal_seen();
// 128 + the first signal's number, or 0 when no signal arrived.
int signal_exit_status();

} // namespace tilmar

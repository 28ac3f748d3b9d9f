// The multithreshold decoder, reference and fast forms side by side.
// - Reference: every iteration takes one weighted vote per information
//   branch at its own decision delay and inverts the symbol when the
//   winning nonzero value leads by more than the iteration's margin.
// - Fast: a decision reads its votes through a plan of synd places (delay
//   and slot) formed at run start; over NQ = 2 it counts ones and zeros
//   instead of building the vote table, and settles winner and runner-up
//   arithmetically; where the lanes fit, all iterations of a step are
//   decided side by side (the lanes, at the end of this file).
#include "tilmar/kernel/decoder.h"
#include "tilmar/kernel/trace.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

// ---- reference form

void collect_votes(decoder_state& dec, const window_state& win, const run_plan& plan, int it, int i, int r)
{
    const int32_t D = plan.it_delay[it];
    const int voters = plan.it_voters[plan.branch_class[i]][it];
    int32_t* votes = dec.nvspr2c;
    votes[0] = win.diff_reg[r][i];
    int n = 0;
    for (int j = 0; j < voters; ++j) {
        const int32_t taps = plan.tap_n[i][j];
        const int32_t* d = plan.tap_d[i][j];
        for (int q = 0; q < taps; ++q)
            if (d[q] <= D) // the component r - d is formed (r - d >= t)
                votes[++n] = win.synd[r - d[q]][j];
    }
    dec.njnn2 = n;
}

namespace {

// Winner and runner-up of a vote table given by values in order of first
// appearance and their counts: a strictly greater count replaces, so ties
// go to the earlier entry; the start values are -23 (winner, value -43)
// and -39 (runner-up, value -78).
inline void settle_table(decoder_state& dec, const int32_t* val, const int64_t* counts, int entries)
{
    int64_t best = -23;
    int32_t best_val = -43;
    int win = -1;
    for (int e = 0; e < entries; ++e)
        if (counts[e] > best) {
            best = counts[e];
            best_val = val[e];
            win = e;
        }
    int64_t second = -39;
    int32_t second_val = -78;
    for (int e = 0; e < entries; ++e)
        if (e != win && counts[e] > second) {
            second = counts[e];
            second_val = val[e];
        }
    dec.nmaxgl = best;
    dec.nvwalue = best_val;
    dec.nmax2 = second;
    dec.nvwalue2 = second_val;
    dec.vote_entries = entries;
}

} // namespace

void tally_votes(decoder_state& dec, const run_plan& plan, int it)
{
    const int32_t* votes = dec.nvspr2c;
    int32_t* val = dec.vote_val;
    int64_t* counts = dec.vote_cnt;
    int entries = 1;
    val[0] = votes[0];
    counts[0] = plan.it_weight[it];
    for (int v = 1; v <= dec.njnn2; ++v) {
        const int32_t x = votes[v];
        int e = 0;
        while (e < entries && val[e] != x)
            ++e;
        if (e < entries) {
            counts[e] += 1;
        } else {
            val[entries] = x;
            counts[entries] = 1;
            ++entries;
        }
    }
    settle_table(dec, val, counts, entries);
}

bool inversion_due(const decoder_state& dec, const window_state& win, const run_plan& plan, int it, int r)
{
    return dec.nmaxgl - dec.nmax2 > plan.it_margin[it] && win.md2_pos[r] > 0 && dec.nvwalue > 0;
}

namespace {

// An inversion of iteration it counted; right: the symbol is now the sent one.
inline void count_inversion(counter_state& cnt, int it, bool right)
{
    if (right) {
        cnt.mcpis4[3 + it] += 1;
        cnt.mcpis4[0] += 1;
    }
    cnt.mcis4[3 + it] += 1;
    cnt.mcis4[0] += 1;
}

} // namespace

void invert(const decoder_state& dec, window_state& win, counter_state& cnt, const run_plan& plan, int it, int i,
            int r)
{
    const int32_t D = plan.it_delay[it];
    const int32_t h = dec.nvwalue;
    const int32_t nq = plan.nq;
    const int32_t mask = plan.qmask;
    for (int j = 0; j < plan.nr; ++j) {
        const int32_t taps = plan.tap_n[i][j];
        const int32_t* d = plan.tap_d[i][j];
        for (int q = 0; q < taps; ++q)
            if (d[q] <= D) {
                int32_t& s = win.synd[r - d[q]][j];
                s = (nq - h + s) & mask;
            }
    }
    win.diff_reg[r][i] = (win.diff_reg[r][i] - h + nq) & mask;
    win.recv_sym[r][i] = (nq - h + win.recv_sym[r][i]) & mask;
    count_inversion(cnt, it, win.recv_sym[r][i] == win.info_sym[r][i]);
}

void decode_step(const decoder_io& io)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    mtd::out_pair& o = io.o;
    const bool trace = plan.trace;
    const bool progress = plan.iteration_lines;
    const trace_view tv{dec, win, cnt, plan, o};
    for (int it = 0; it < plan.itert; ++it) {
        if (progress) {
            out_con(o, "\n iter=%d   mc40=%d", it + 1, cnt.mc4[0]);
            out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  mc40=%d  -=-=-=---=- ", it + 1, cnt.mc4[0]);
        }
        poll_keyboard(io.ctl, o);
        if (io.ctl.stop)
            return;
        const int r = win.t + plan.it_delay[it];
        for (int i = 0; i < plan.nk; ++i) {
            if (progress)
                out_tr(o, "\n    -=-=-=-=-=-=-  iter=%d  curr K=%d  -=-=-=---=- ", it + 1, i);
            if (trace)
                trace_before_votes(tv, it);
            collect_votes(dec, win, plan, it, i, r);
            if (trace) {
                for (int v = 0; v <= dec.njnn2; ++v)
                    dec.vote_copy[v] = dec.nvspr2c[v];
                trace_votes(tv, it, i);
            }
            tally_votes(dec, plan, it);
            dec.last_vote_entries = dec.vote_entries;
            if (trace) {
                trace_vote_table(tv);
                trace_outcome(tv, it, i);
            }
            if (inversion_due(dec, win, plan, it, r)) {
                if (trace)
                    trace_correction(tv, it);
                invert(dec, win, cnt, plan, it, i, r);
                if (trace && win.recv_sym[r][i] != win.info_sym[r][i])
                    trace_wrong_inversion(tv, it, i);
            }
            if (trace && win.recv_sym[r][i] != win.info_sym[r][i]) {
                // the lines of a wrong decision come before its error line
                trace_wrong_decision(tv, it, i, r);
                if (it == plan.itert - 1)
                    trace_final_error(tv, it, i);
            }
            count_decision(cnt, win, plan, o, it, i, r);
        }
        count_iteration(cnt, win, plan, it, r);
    }
}

// ---- fast form

void form_decision_plan(decoder_state& dec, const run_plan& plan)
{
    dec.plan_ok = false;
    dec.lanes_ok = false;
    dec.plan_binary = plan.nq == 2;
    int32_t used = 0;
    for (int it = 0; it < plan.itert; ++it) {
        const int32_t D = plan.it_delay[it];
        for (int i = 0; i < plan.nk; ++i) {
            const int voters = plan.it_voters[plan.branch_class[i]][it];
            dec.plan_start[it][i] = used;
            for (int j = 0; j < plan.nr; ++j) {
                if (j == voters)
                    dec.plan_votes[it][i] = used - dec.plan_start[it][i];
                const int32_t taps = plan.tap_n[i][j];
                const int32_t* d = plan.tap_d[i][j];
                for (int q = 0; q < taps; ++q)
                    if (d[q] <= D) {
                        if (used == plan_pool_size)
                            return; // too many places: the reference form decides
                        dec.plan_d[used] = d[q];
                        dec.plan_j[used++] = j;
                    }
            }
            if (voters >= plan.nr)
                dec.plan_votes[it][i] = used - dec.plan_start[it][i];
            dec.plan_all[it][i] = used - dec.plan_start[it][i];
        }
    }
    dec.plan_ok = true;
    form_lane_plan(dec, plan);
}

bool fast_decisions_apply(const decoder_state& dec, const run_plan& plan)
{
    return dec.plan_ok && !plan.trace && !plan.iteration_lines;
}

int32_t wanted_row_period(const decoder_state& dec)
{
    return dec.lanes_ok && dec.lanes_even ? dec.lane_gap : 1;
}

namespace {

// The window tables of a step as plain pointers, and the row order.
struct rows {
    int32_t* synd;
    int32_t* diff;
    int32_t* recv;
    const int32_t* info;
    int64_t stride;
    const int32_t* pos;
    // slot i of row r
    int64_t at(int32_t r, int32_t i) const { return pos[r] * stride + i; }
};

// Binary decision of symbol (r, i) at iteration it, for every weight w(k).
// The table has the register's value with count first = w(k) + the votes
// equal to it, and the other value with count other = the rest when that is
// not 0.  Ties go to the register's value (the first entry); the winner's
// scan starts at -23, the runner-up's at -39, so an entry at or below them
// does not count.  With h = 1 as winner and the margin at least 0:
//   register 1: first > -23 and first - (other, or -39 when other = 0) > margin,
//   register 0: other > 0 and other - max(first, -39) > margin
// (a lead above the margin also means that h beats the other entry), and
// the row was sent.  An inversion (h = 1) turns every value v into
// (2 - 1 + v) & 1 = v ^ 1.
inline int32_t decide_binary(const decoder_io& io, const rows& w, int it, int i, int r)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int n = dec.plan_votes[it][i];
    int32_t ones = 0;
    for (int x = 0; x < n; ++x)
        ones += w.synd[w.at(r - pd[x], pj[x])];
    const int64_t at = w.at(r, i);
    const int32_t reg = w.diff[at];
    const int32_t same = reg != 0 ? ones : n - ones;
    const int32_t other = n - same;
    const int64_t first = plan.it_weight[it] + same;
    const int64_t lead = reg != 0 ? first - (other != 0 ? other : -39)
                                  : other - (first > -39 ? first : -39);
    const bool one_wins = reg != 0 ? first > -23 : other != 0;
    const int32_t flip = one_wins & (lead > plan.it_margin[it]) & (win.md2_pos[r] > 0);
    const int all = dec.plan_all[it][i];
    for (int x = 0; x < all; ++x)
        w.synd[w.at(r - pd[x], pj[x])] ^= flip;
    const int32_t reg_after = reg ^ flip;
    w.diff[at] = reg_after;
    const int32_t sym = w.recv[at] ^ flip;
    w.recv[at] = sym;
    const bool wrong = sym != w.info[at];
    cnt.mcis4[3 + it] += flip;
    cnt.mcis4[0] += flip;
    cnt.mcpis4[3 + it] += flip & !wrong;
    cnt.mcpis4[0] += flip & !wrong;
    count_decided(io.cnt, io.plan, io.o, it, i, wrong, reg_after != 0);
    return other != 0 ? 2 : 1;
}

// The inversion of symbol (r, i) by the winning value.
inline void invert_fast(const decoder_state& dec, counter_state& cnt, const run_plan& plan, const rows& w, int it,
                        int i, int r)
{
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int64_t at = w.at(r, i);
    const int32_t h = dec.nvwalue;
    const int32_t nq = plan.nq;
    const int32_t mask = plan.qmask;
    const int all = dec.plan_all[it][i];
    for (int x = 0; x < all; ++x) {
        int32_t& s = w.synd[w.at(r - pd[x], pj[x])];
        s = (nq - h + s) & mask;
    }
    w.diff[at] = (w.diff[at] - h + nq) & mask;
    w.recv[at] = (nq - h + w.recv[at]) & mask;
    count_inversion(cnt, it, w.recv[at] == w.info[at]);
}

// Decision over any alphabet: the votes through the plan, the vote table
// built by value (alphabets up to 64 symbols) or by scanning (larger ones).
inline int32_t decide_general(const decoder_io& io, const rows& w, int it, int i, int r)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    const int32_t* pd = dec.plan_d + dec.plan_start[it][i];
    const int32_t* pj = dec.plan_j + dec.plan_start[it][i];
    const int n = dec.plan_votes[it][i];
    const int64_t at = w.at(r, i);
    int32_t* votes = dec.nvspr2c;
    votes[0] = w.diff[at];
    for (int x = 0; x < n; ++x)
        votes[x + 1] = w.synd[w.at(r - pd[x], pj[x])];
    dec.njnn2 = n;
    if (plan.nq <= 64) {
        // entry of every value seen so far, in order of first appearance
        int8_t entry_of[64];
        uint64_t seen = 1ull << votes[0];
        entry_of[votes[0]] = 0;
        int32_t* val = dec.vote_val;
        int64_t* counts = dec.vote_cnt;
        val[0] = votes[0];
        counts[0] = plan.it_weight[it];
        int entries = 1;
        for (int x = 1; x <= n; ++x) {
            const int32_t v = votes[x];
            const uint64_t bit = 1ull << v;
            if (seen & bit) {
                counts[entry_of[v]] += 1;
            } else {
                seen |= bit;
                entry_of[v] = static_cast<int8_t>(entries);
                val[entries] = v;
                counts[entries] = 1;
                ++entries;
            }
        }
        settle_table(dec, val, counts, entries);
    } else {
        tally_votes(dec, plan, it);
    }
    if (inversion_due(dec, win, plan, it, r))
        invert_fast(dec, cnt, plan, w, it, i, r);
    const bool wrong = w.recv[at] != w.info[at];
    count_decided(io.cnt, io.plan, io.o, it, i, wrong, w.diff[at] != 0);
    return dec.vote_entries;
}

} // namespace

void decode_step_fast(const decoder_io& io)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    control_state& ctl = io.ctl;
    // all iterations side by side, also when the keyboard test of this
    // step finds no key (then it only restarts the count of iterations)
    if (dec.lanes != nullptr) {
        const bool test = ctl.poll_count + plan.itert > 1000;
        if (!test || !key_waiting(ctl)) {
            dec.lanes(io);
            if (test)
                ctl.poll_count -= 1001; // restarted at 0 by the 1001st iteration
            return;
        }
    }
    dec.mirror_r0 = INT32_MIN; // the decisions below change synd behind the lanes' mirror
    const rows w{win.synd.cell, win.diff_reg.cell, win.recv_sym.cell, win.info_sym.cell, win.synd.stride,
                 win.row_pos};
    const int nk = plan.nk;
    int32_t entries = dec.last_vote_entries;
    for (int it = 0; it < plan.itert; ++it) {
        // the keyboard test of every 1001st iteration
        if (ctl.poll_count < 1000) {
            ctl.poll_count += 1;
        } else {
            poll_keyboard(ctl, io.o);
            if (ctl.stop) {
                dec.last_vote_entries = entries;
                return;
            }
        }
        const int r = win.t + plan.it_delay[it];
        const bool count = dec.plan_binary;
        for (int i = 0; i < nk; ++i)
            entries = count ? decide_binary(io, w, it, i, r) : decide_general(io, w, it, i, r);
        count_iteration(cnt, win, plan, it, r);
    }
    dec.last_vote_entries = entries;
}

// ---- lanes
// All decoder iterations of a step decided side by side, one vector lane
// per iteration.  This applies when the run plan has the shape
// - 2 to 16 iterations whose decision delays D(k) lie further apart than
//   the longest tap delay, evenly or not, and D(0) at least the longest tap
//   delay: then iteration k reads and changes only rows
//   r(k) - longest <= row <= r(k), so the iterations of a step touch
//   disjoint rows and can be decided together (the branches of an iteration
//   one after the other);
// - the same voting taps in every iteration (at most 24 votes), w(k) from
//   -2^24 to 2^24;
// and gives the results of deciding iteration after iteration: the
// counters that depend on the order, and the wrong decisions of the last
// two iterations, are taken in the reference order afterwards.  With evenly
// spaced delays the window is laid out with the gap as its row period, so
// the rows of the lanes are neighbours in every table: with rows of two
// slots a table's lanes are two vector loads and a shuffle, with wider rows
// a gather of close places; otherwise the rows stay in time order and each
// lane reads at its own distance D(k) - D(0).
// Over NQ = 2 with one branch the votes are counted (every weight), with
// AVX-512 or AVX2; any other alphabet builds the vote table of every lane,
// by sort keys up to 16 symbols and 15 votes, else by comparisons (AVX-512
// only; with AVX2 such steps go iteration by iteration).

void form_lane_plan(decoder_state& dec, const run_plan& plan)
{
    dec.lanes_ok = false;
    dec.lanes_binary = false;
    const int L = plan.itert;
    if (!dec.plan_ok || L < 2 || L > 16)
        return;
    int32_t longest = 0;
    for (int i = 0; i < plan.nk; ++i)
        for (int j = 0; j < plan.nr; ++j)
            for (int q = 0; q < plan.tap_n[i][j]; ++q)
                if (plan.tap_d[i][j][q] > longest)
                    longest = plan.tap_d[i][j][q];
    const int32_t gap = plan.it_delay[1] - plan.it_delay[0];
    if (plan.it_delay[0] < longest)
        return;
    bool even = true;
    for (int it = 0; it < L; ++it) {
        if (it > 0 && static_cast<int64_t>(plan.it_delay[it]) - plan.it_delay[it - 1] <= longest)
            return;
        even = even && plan.it_delay[it] == plan.it_delay[0] + it * gap;
        if (plan.it_weight[it] < -(1 << 24) || plan.it_weight[it] > (1 << 24))
            return;
        for (int i = 0; i < plan.nk; ++i) {
            if (dec.plan_votes[it][i] != dec.plan_votes[0][i] || dec.plan_all[it][i] != dec.plan_all[0][i] ||
                dec.plan_votes[0][i] > 24)
                return;
            for (int x = 0; x < dec.plan_all[0][i]; ++x)
                if (dec.plan_d[dec.plan_start[it][i] + x] != dec.plan_d[dec.plan_start[0][i] + x] ||
                    dec.plan_j[dec.plan_start[it][i] + x] != dec.plan_j[dec.plan_start[0][i] + x])
                    return;
        }
    }
    for (int it = 0; it < 16; ++it) {
        dec.lane_w[it] = it < L ? static_cast<int32_t>(plan.it_weight[it]) : 0;
        dec.lane_m[it] = it < L ? plan.it_margin[it] : 0;
        dec.lane_rows[it] = it < L ? plan.it_delay[it] - plan.it_delay[0] : 0;
    }
    dec.lanes_even = even;
    dec.lane_gap = even ? gap : 0;
    dec.lanes_ok = true;
    dec.lanes_binary = dec.plan_binary && plan.nk == 1;
    dec.lane_longest = longest;
    dec.mirror_on = !dec.lanes_binary && plan.nr <= decoder_state::mirror_slots &&
                    longest < decoder_state::mirror_rows;
    int32_t ring = 1;
    while (ring < longest + 1)
        ring *= 2;
    dec.mirror_mask = ring - 1;
    dec.mirror_r0 = INT32_MIN;
}

namespace {

// The bookkeeping after the lanes' decisions: wrong ones of the last two
// iterations, in iteration order.
void record_lanes(const decoder_io& io, uint32_t wrong)
{
    counter_state& cnt = io.cnt;
    const run_plan& plan = io.plan;
    for (uint32_t m = wrong; m != 0; m &= m - 1)
        cnt.err_at[3 + __builtin_ctz(m)][0] += 1;
    for (int it = plan.itert - 2; it < plan.itert; ++it) // (the lanes have 2 iterations or more)
        if (wrong >> it & 1)
            record_wrong(cnt, plan, io.o, it, 0);
}

// Where the lanes' rows lie: lane k's row r0 + D(k) - D(0) at place
// place[r0] + off[k], off[k] = k when the rows of the lanes are neighbours in
// the window's row order (even delays, the gap as row period), D(k) - D(0)
// in time order.
struct lane_offsets {
    alignas(64) int32_t off[16];
    bool neighbours;
};

inline lane_offsets offsets_of(const window_state& win, const decoder_state& dec)
{
    lane_offsets o;
    o.neighbours = dec.lanes_even && win.row_period == dec.lane_gap;
    for (int k = 0; k < 16; ++k)
        o.off[k] = o.neighbours ? k : dec.lane_rows[k];
    return o;
}

#if defined(__x86_64__)
// counter[3 + k] += 1 for the lanes k in m (m within the live lanes).
// Entries 3..18 are read and written whole (the others unchanged), so the
// next step's read takes them straight from this store.
__attribute__((target("avx512f"))) inline void count_lanes(int32_t* counter, __mmask16 live,
                                                           __mmask16 m)
{
    static_assert(3 + 16 <= counter_size);
    const __m512i c = _mm512_loadu_si512(counter + 3);
    _mm512_storeu_si512(counter + 3, _mm512_mask_add_epi32(c, m & live, c, _mm512_set1_epi32(1)));
}

// counter[3 + k] += the lane k of v, for the lanes that are live (v is 0
// in the others).
__attribute__((target("avx512f"))) inline void add_lanes(int32_t* counter, __m512i v)
{
    _mm512_storeu_si512(counter + 3, _mm512_add_epi32(_mm512_loadu_si512(counter + 3), v));
}

// Lane n of v.
__attribute__((target("avx512f"))) inline int32_t lane_of(__m512i v, int n)
{
    return _mm512_cvtsi512_si32(_mm512_maskz_compress_epi32(static_cast<__mmask16>(1u << n), v));
}

// Slot values of the L lanes of a table: lane k at p[off[k] * S].
struct lane_reader {
    __m512i cells;   // off[k] * S
    __m512i evens;   // 0, 2, .., 30
    __mmask16 live;  // lanes 0 .. L - 1
    __mmask16 lo, hi; // with S = 2: the places of lanes 0..7 and 8..15
    bool pairs;      // S = 2
};

__attribute__((target("avx512f"))) inline lane_reader make_reader(int32_t S, const lane_offsets& lo, int L)
{
    lane_reader rd;
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    rd.cells = _mm512_mullo_epi32(_mm512_load_si512(lo.off), _mm512_set1_epi32(S));
    rd.evens = _mm512_add_epi32(lane, lane);
    rd.live = static_cast<__mmask16>((1u << L) - 1);
    const int low = L < 8 ? L : 8, high = L > 8 ? L - 8 : 0;
    rd.lo = static_cast<__mmask16>(0x5555u & ((1u << (2 * low)) - 1));
    rd.hi = static_cast<__mmask16>(0x5555u & ((1u << (2 * high)) - 1));
    rd.pairs = S == 2 && lo.neighbours;
    return rd;
}

__attribute__((target("avx512f"))) inline __m512i read_lanes(const lane_reader& rd, const int32_t* p)
{
    if (rd.pairs) {
        const __m512i a = _mm512_maskz_loadu_epi32(rd.lo, p);
        const __m512i b = _mm512_maskz_loadu_epi32(rd.hi, p + 16);
        return _mm512_permutex2var_epi32(a, rd.evens, b);
    }
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), rd.live, rd.cells, p, 4);
}

// What both lane forms start a step with: the stages, the lanes L (live),
// the stride S, the first lane's row r0 = t + D(0) at place[r0] (block
// offset at), the lanes' offsets and reader.
struct lane_step {
    decoder_state& dec;
    window_state& win;
    counter_state& cnt;
    control_state& ctl;
    const run_plan& plan;
    int L;
    __mmask16 live;
    int64_t S;
    int32_t r0;
    lane_offsets lo;
    lane_reader rd;
    const int32_t* place;
    int64_t at;
    int32_t* synd;
};

__attribute__((target("avx512f"), always_inline)) inline lane_step step_of(const decoder_io& io)
{
    window_state& win = io.win;
    const int L = io.plan.itert;
    const int32_t r0 = win.t + io.plan.it_delay[0];
    const lane_offsets lo = offsets_of(win, io.dec);
    return {io.dec, win, io.cnt, io.ctl, io.plan, L, static_cast<__mmask16>((1u << L) - 1), win.synd.stride, r0, lo,
            make_reader(win.synd.stride, lo, L), win.row_pos, win.row_pos[r0] * int64_t{win.synd.stride},
            win.synd.cell};
}

__attribute__((target("avx512f"))) void lanes_avx512(const decoder_io& io)
{
    const lane_step st = step_of(io);
    auto& [dec, win, cnt, ctl, plan, L, live, S, r0, lo, rd, place, at, synd] = st;
    const int32_t* off = lo.off;
    const __m512i rows = _mm512_loadu_si512(dec.lane_rows);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const int32_t* pd = dec.plan_d + dec.plan_start[0][0];
    const int32_t* pj = dec.plan_j + dec.plan_start[0][0];
    const int n = dec.plan_votes[0][0];
    const int all = dec.plan_all[0][0];
    int32_t* diff = win.diff_reg.cell + at; // lane k: at + off[k] * S
    int32_t* recv = win.recv_sym.cell + at;
    const int32_t* info = win.info_sym.cell + at;

    __m512i ones = zero;
    for (int x = 0; x < n; ++x)
        ones = _mm512_add_epi32(ones, read_lanes(rd, synd + place[r0 - pd[x]] * S + pj[x]));
    __m512i reg = read_lanes(rd, diff);
    __m512i sym = read_lanes(rd, recv);
    const __m512i sent = read_lanes(rd, info);
    const __m512i pos = _mm512_mask_i32gather_epi32(zero, live, rows, win.md2_pos + r0, 4);

    // the register's value counts w plus its votes; the other value the
    // rest, no entry when 0.  The value 1 wins and leads by more than the
    // margin (decide_binary):
    //   register 1: first > -23 and first - (other, or -39 when other = 0) > margin,
    //   register 0: other > 0 and other - max(first, -39) > margin.
    const __m512i nv = _mm512_set1_epi32(n);
    const __m512i low2 = _mm512_set1_epi32(-39);
    const __mmask16 reg1 = _mm512_cmpneq_epi32_mask(reg, zero);
    const __m512i same = _mm512_mask_blend_epi32(reg1, _mm512_sub_epi32(nv, ones), ones);
    const __m512i other = _mm512_sub_epi32(nv, same);
    const __m512i first = _mm512_add_epi32(_mm512_loadu_si512(dec.lane_w), same);
    const __mmask16 lone = _mm512_cmpeq_epi32_mask(other, zero);
    const __m512i lead1 = _mm512_sub_epi32(first, _mm512_mask_mov_epi32(other, lone, low2));
    const __m512i lead0 = _mm512_sub_epi32(other, _mm512_maskz_max_epi32(0xFFFF, first, low2));
    const __m512i lead = _mm512_mask_blend_epi32(reg1, lead0, lead1);
    const __mmask16 wins = (reg1 & _mm512_cmpgt_epi32_mask(first, _mm512_set1_epi32(-23))) |
                           static_cast<__mmask16>(~reg1 & ~lone);
    const __mmask16 flip = _mm512_cmpgt_epi32_mask(lead, _mm512_loadu_si512(dec.lane_m)) & wins &
                           _mm512_cmpgt_epi32_mask(pos, zero) & live;
    if (flip != 0) {
        // lane by lane (few lanes invert); a delay given twice flips twice
        for (uint32_t m = flip; m != 0; m &= m - 1) {
            const int32_t lane_k = __builtin_ctz(m);
            for (int x = 0; x < all; ++x)
                synd[(place[r0 - pd[x]] + off[lane_k]) * S + pj[x]] ^= 1;
            diff[off[lane_k] * S] ^= 1;
            recv[off[lane_k] * S] ^= 1;
        }
        reg = _mm512_mask_xor_epi32(reg, flip, reg, one);
        sym = _mm512_mask_xor_epi32(sym, flip, sym, one);
    }
    const __mmask16 wrong = _mm512_cmpneq_epi32_mask(sym, sent) & live;
    const __mmask16 regnz = _mm512_cmpneq_epi32_mask(reg, zero) & live;

    // per-iteration counters: entries 3 .. 3 + L - 1
    count_lanes(cnt.mcis4, live, flip);
    count_lanes(cnt.mcpis4, live, flip & static_cast<__mmask16>(~wrong));
    count_lanes(cnt.mc4, live, wrong);
    count_lanes(cnt.errflow, live, wrong ^ regnz);
    count_lanes(cnt.rc_count, live, regnz);
    cnt.mcis4[0] += __builtin_popcount(flip);
    cnt.mcpis4[0] += __builtin_popcount(flip & static_cast<__mmask16>(~wrong));

    // syndrome weights of the decided rows
    __m512i weight = zero;
    for (int j = 0; j < plan.nr; ++j) {
        const __m512i v = read_lanes(rd, synd + at + j);
        weight = _mm512_mask_add_epi32(weight, _mm512_cmpneq_epi32_mask(v, zero), weight, one);
    }
    add_lanes(cnt.ms4, weight);
    cnt.wdist += lane_of(weight, L - 1) + (regnz >> (L - 1) & 1);
    dec.last_vote_entries = (_mm512_cmpneq_epi32_mask(other, zero) >> (L - 1) & 1) ? 2 : 1;
    ctl.poll_count += L;
    if (wrong != 0)
        record_lanes(io, wrong);
}

// Winner, runner-up and number of entries of the vote tables of the lanes.
struct lane_table {
    __m512i best, best_val, second, entries;
    __mmask16 best_set; // best holds an entry
};

// An empty table: the start values -23 (winner, value -43) and -39.
__attribute__((target("avx512f"))) inline void start_table(lane_table& t)
{
    t.best = _mm512_set1_epi32(-23);
    t.best_val = _mm512_set1_epi32(-43);
    t.second = _mm512_set1_epi32(-39);
    t.entries = _mm512_setzero_si512();
    t.best_set = 0;
}

// Lanes f see a new entry: value x with count c.  A strictly greater count
// makes it the winner and passes the old winner (if an entry) to the
// runner-up; any other entry competes for the runner-up.
__attribute__((target("avx512f"))) inline void enter(lane_table& t, __mmask16 f, __m512i c, __m512i x)
{
    t.entries = _mm512_mask_add_epi32(t.entries, f, t.entries, _mm512_set1_epi32(1));
    const __mmask16 up = f & _mm512_cmpgt_epi32_mask(c, t.best);
    const __mmask16 runner = f & static_cast<__mmask16>(~up) & _mm512_cmpgt_epi32_mask(c, t.second);
    t.second = _mm512_mask_mov_epi32(t.second, up & t.best_set, t.best);
    t.second = _mm512_mask_mov_epi32(t.second, runner, c);
    t.best = _mm512_mask_mov_epi32(t.best, up, c);
    t.best_val = _mm512_mask_mov_epi32(t.best_val, up, x);
    t.best_set |= up;
}

// The vote table of every lane: v[0] the register (counts w), v[1..n] the
// votes; an entry for each value at its first place, winner and runner-up
// by strictly greater counts from the start values -23 and -39.  N > 0: n
// is N (loops unrolled, votes in registers).
template <int N>
__attribute__((target("avx512f"))) inline void table_of(const __m512i* v, int n, __mmask16 live,
                                                      __m512i weight, lane_table& out)
{
    if (N > 0)
        n = N;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    lane_table t; // kept in registers while the table is formed
    start_table(t);
    for (int p = 0; p <= n; ++p) {
        __m512i c = zero;
        for (int q = 1; q <= n; ++q)
            c = _mm512_mask_add_epi32(c, _mm512_cmpeq_epi32_mask(v[q], v[p]), c, one);
        c = _mm512_mask_add_epi32(c, _mm512_cmpeq_epi32_mask(v[0], v[p]), c, weight);
        __mmask16 f = live;
        for (int q = 0; q < p; ++q)
            f &= _mm512_cmpneq_epi32_mask(v[q], v[p]);
        enter(t, f, c, v[p]);
    }
    out = t;
}

// 4 x (a value of 0..7).
__attribute__((target("avx512f"))) inline __m512i times4(__m512i x)
{
    const __m512i twice = _mm512_add_epi32(x, x);
    return _mm512_add_epi32(twice, twice);
}

// The count of a sort key (VB value bits); the register's (place 0: the
// place bits all set) whole.
template <int VB>
__attribute__((target("avx512f"))) inline __m512i count_of_key(__m512i key, __m512i register_count)
{
    const __m512i place0 = _mm512_set1_epi32(31 << VB);
    const __mmask16 reg = _mm512_cmpeq_epi32_mask(_mm512_and_si512(key, place0), place0);
    return _mm512_mask_mov_epi32(_mm512_maskz_srai_epi32(0xFFFF, key, 5 + VB), reg, register_count);
}

// Vote counts of the values of an alphabet of up to 16 symbols in 4-bit
// fields: values 0..7 in `low`, 8..15 in `high` (VB = 3: only `low`).
template <int VB>
struct field_counts {
    __m512i low, high;
};

template <int VB>
__attribute__((target("avx512f"))) inline void count_value(field_counts<VB>& f, __m512i x)
{
    const __m512i one = _mm512_set1_epi32(1);
    if constexpr (VB == 3) {
        f.low = _mm512_add_epi32(f.low, _mm512_maskz_sllv_epi32(0xFFFF, one, times4(x)));
    } else {
        const __m512i bit = _mm512_maskz_sllv_epi32(0xFFFF, one, times4(_mm512_and_si512(x, _mm512_set1_epi32(7))));
        const __mmask16 up = _mm512_test_epi32_mask(x, _mm512_set1_epi32(8));
        f.low = _mm512_mask_add_epi32(f.low, static_cast<__mmask16>(~up), f.low, bit);
        f.high = _mm512_mask_add_epi32(f.high, up, f.high, bit);
    }
}

template <int VB>
__attribute__((target("avx512f"))) inline __m512i count_for(const field_counts<VB>& f, __m512i x)
{
    const __m512i field = _mm512_set1_epi32(15);
    if constexpr (VB == 3) {
        return _mm512_and_si512(_mm512_maskz_srlv_epi32(0xFFFF, f.low, times4(x)), field);
    } else {
        const __m512i at = times4(_mm512_and_si512(x, _mm512_set1_epi32(7)));
        const __mmask16 up = _mm512_test_epi32_mask(x, _mm512_set1_epi32(8));
        const __m512i word = _mm512_mask_mov_epi32(f.low, up, f.high);
        return _mm512_and_si512(_mm512_maskz_srlv_epi32(0xFFFF, word, at), field);
    }
}

// The same table over alphabets of up to 2^VB symbols (VB = 3 or 4) with at
// most 15 votes, by sort keys: the votes for each value counted in 4-bit
// fields (field_counts), and every entry, at the place p of its first
// appearance, keyed count * 2^(5 + VB) + (31 - p) * 2^VB + value, so the
// greatest key is the winner (the greatest count, the earliest entry among
// equal ones) and the greatest other key the runner-up; the start values
// only decide when no entry beats them.  The register's count w(k) + votes
// is held within +-2^20 in its key (every other count is 1..15, so the
// order stays) and taken whole where it wins or runs up.  The keys need no
// running table, so the places are independent of each other.
template <int N, int VB>
__attribute__((target("avx512f"))) inline void key_table_of(const __m512i* v, int n,
                                                          __mmask16 live, __m512i weight,
                                                          lane_table& out)
{
    static_assert(VB == 3 || VB == 4);
    if (N > 0)
        n = N;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i none = _mm512_set1_epi32(INT32_MIN);
    const __mmask16 all_lanes = 0xFFFF; // (the masked forms need no undefined source)
    const __m512i held = _mm512_set1_epi32(1 << 20);
    field_counts<VB> counts = {zero, zero};
    for (int q = 1; q <= n; ++q)
        count_value(counts, v[q]);
    __m512i key[16];
    __m512i register_count = zero;
    __m512i best = none, entries = zero, seen = zero;
    for (int p = 0; p <= n; ++p) {
        __m512i c = count_for(counts, v[p]);
        __mmask16 f = live;
        if (p == 0) {
            // (a later place of the register's value is no entry)
            register_count = _mm512_add_epi32(c, weight);
            c = _mm512_maskz_max_epi32(all_lanes, _mm512_maskz_min_epi32(all_lanes, register_count, held),
                                       _mm512_sub_epi32(zero, held));
        } else {
            f = _mm512_mask_testn_epi32_mask(live, _mm512_maskz_srlv_epi32(all_lanes, seen, v[p]), one);
        }
        seen = _mm512_or_si512(seen, _mm512_maskz_sllv_epi32(all_lanes, one, v[p]));
        const __m512i low = _mm512_add_epi32(v[p], _mm512_set1_epi32((31 - p) << VB));
        key[p] = _mm512_mask_mov_epi32(none, f,
                                       _mm512_add_epi32(_mm512_maskz_slli_epi32(all_lanes, c, 5 + VB), low));
        best = _mm512_maskz_max_epi32(all_lanes, best, key[p]);
        entries = _mm512_mask_add_epi32(entries, f, entries, one);
    }
    __m512i second = none;
    for (int p = 0; p <= n; ++p)
        second = _mm512_mask_max_epi32(second, _mm512_cmpneq_epi32_mask(key[p], best), second, key[p]);
    const __m512i best_count = count_of_key<VB>(best, register_count);
    const __mmask16 won = _mm512_cmpgt_epi32_mask(best_count, _mm512_set1_epi32(-23));
    out.best = _mm512_maskz_max_epi32(all_lanes, best_count, _mm512_set1_epi32(-23));
    out.best_val = _mm512_mask_and_epi32(_mm512_set1_epi32(-43), won, best, _mm512_set1_epi32((1 << VB) - 1));
    // (no runner-up: the key "none", its count far below -39)
    out.second = _mm512_maskz_max_epi32(all_lanes, count_of_key<VB>(second, register_count),
                                        _mm512_set1_epi32(-39));
    out.entries = entries;
    out.best_set = won;
}

// Any alphabet, any number of branches: for every lane the vote table of
// the reference (values in order of first appearance, the register's value
// first with w(k)) from comparisons of the votes, winner and runner-up with
// the reference's start values and tie rules, the inversion by the winning
// value.
__attribute__((target("avx512f"))) void lanes_table_avx512(const decoder_io& io)
{
    const lane_step st = step_of(io);
    auto& [dec, win, cnt, ctl, plan, L, live, S, r0, lo, rd, place, at, synd] = st;
    const int32_t* off = lo.off;
    const __m512i rows = _mm512_loadu_si512(dec.lane_rows);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i nq = _mm512_set1_epi32(plan.nq);
    const __m512i mask = _mm512_set1_epi32(plan.qmask);
    const __m512i weight = _mm512_loadu_si512(dec.lane_w);
    const __m512i margin = _mm512_loadu_si512(dec.lane_m);
    const __m512i pos = _mm512_mask_i32gather_epi32(zero, live, rows, win.md2_pos + r0, 4);
    const __mmask16 sent = _mm512_cmpgt_epi32_mask(pos, zero) & live;
    const bool mirrored = dec.mirror_on && !rd.pairs;
    const int32_t ring = dec.mirror_mask;
    if (mirrored) {
        // the base rows entering: all of them unless the last step was r0 + 1
        const int32_t low = r0 - dec.lane_longest;
        const int32_t from = dec.mirror_r0 == r0 + 1 ? low : r0;
        for (int32_t b = from; b >= low; --b)
            for (int j = 0; j < plan.nr; ++j)
                _mm512_storeu_si512(dec.mirror[b & ring][j], read_lanes(rd, synd + place[b] * S + j));
        dec.mirror_r0 = r0;
    }

    __mmask16 flip[40], wrong[40], regnz[40];
    __m512i entries = zero;
    for (int i = 0; i < plan.nk; ++i) {
        const int32_t* pd = dec.plan_d + dec.plan_start[0][i];
        const int32_t* pj = dec.plan_j + dec.plan_start[0][i];
        const int n = dec.plan_votes[0][i];
        int32_t* diff = win.diff_reg.cell + at + i;
        int32_t* recv = win.recv_sym.cell + at + i;
        const int32_t* info = win.info_sym.cell + at + i;
        __m512i v[25];
        v[0] = read_lanes(rd, diff);
        if (mirrored)
            for (int x = 0; x < n; ++x)
                v[x + 1] = _mm512_loadu_si512(dec.mirror[(r0 - pd[x]) & ring][pj[x]]);
        else
            for (int x = 0; x < n; ++x)
                v[x + 1] = read_lanes(rd, synd + place[r0 - pd[x]] * S + pj[x]);
        lane_table result;
        if (plan.nq <= 8 && n <= 15) {
            switch (n) {
            case 6: key_table_of<6, 3>(v, n, live, weight, result); break;
            default: key_table_of<0, 3>(v, n, live, weight, result); break;
            }
        } else if (plan.nq <= 16 && n <= 15) {
            switch (n) {
            case 6: key_table_of<6, 4>(v, n, live, weight, result); break;
            default: key_table_of<0, 4>(v, n, live, weight, result); break;
            }
        } else switch (n) {
        case 1: table_of<1>(v, n, live, weight, result); break;
        case 2: table_of<2>(v, n, live, weight, result); break;
        case 3: table_of<3>(v, n, live, weight, result); break;
        case 4: table_of<4>(v, n, live, weight, result); break;
        case 5: table_of<5>(v, n, live, weight, result); break;
        case 6: table_of<6>(v, n, live, weight, result); break;
        case 7: table_of<7>(v, n, live, weight, result); break;
        case 8: table_of<8>(v, n, live, weight, result); break;
        default: table_of<0>(v, n, live, weight, result); break;
        }
        const __m512i best = result.best, best_val = result.best_val, second = result.second;
        entries = result.entries;
        const __mmask16 f = _mm512_cmpgt_epi32_mask(_mm512_sub_epi32(best, second), margin) &
                            _mm512_cmpgt_epi32_mask(best_val, zero) & sent;
        __m512i reg = v[0];
        __m512i sym = read_lanes(rd, recv);
        if (f != 0) {
            // lane by lane (few lanes invert), taps in table order
            const int all = dec.plan_all[0][i];
            const __m512i down = _mm512_sub_epi32(nq, best_val); // nq - h
            alignas(64) int32_t h[16];
            _mm512_store_si512(h, down);
            const int32_t qmask = plan.qmask;
            for (uint32_t m = f; m != 0; m &= m - 1) {
                const int lane_k = __builtin_ctz(m);
                const int64_t c = off[lane_k] * S;
                for (int x = 0; x < all; ++x) {
                    int32_t& cell = synd[(place[r0 - pd[x]] + off[lane_k]) * S + pj[x]];
                    cell = (h[lane_k] + cell) & qmask;
                    if (mirrored)
                        dec.mirror[(r0 - pd[x]) & ring][pj[x]][lane_k] = cell;
                }
                diff[c] = (diff[c] + h[lane_k]) & qmask;
                recv[c] = (recv[c] + h[lane_k]) & qmask;
            }
            reg = _mm512_mask_and_epi32(reg, f, _mm512_add_epi32(reg, down), mask);
            sym = _mm512_mask_and_epi32(sym, f, _mm512_add_epi32(sym, down), mask);
        }
        const __m512i truth = read_lanes(rd, info);
        flip[i] = f;
        wrong[i] = _mm512_cmpneq_epi32_mask(sym, truth) & live;
        regnz[i] = _mm512_cmpneq_epi32_mask(reg, zero) & live;
    }

    // counters that do not depend on the order
    const __mmask16 early = static_cast<__mmask16>(live >> 2); // lanes before the last two
    for (int i = 0; i < plan.nk; ++i) {
        count_lanes(cnt.mcis4, live, flip[i]);
        count_lanes(cnt.mcpis4, live, flip[i] & static_cast<__mmask16>(~wrong[i]));
        count_lanes(cnt.mc4, live, wrong[i] & early);
        count_lanes(cnt.errflow, live, wrong[i] ^ regnz[i]);
        count_lanes(cnt.rc_count, live, regnz[i]);
        cnt.mcis4[0] += __builtin_popcount(flip[i]);
        cnt.mcpis4[0] += __builtin_popcount(flip[i] & static_cast<__mmask16>(~wrong[i]));
        for (uint32_t m = wrong[i]; m != 0; m &= m - 1)
            cnt.err_at[3 + __builtin_ctz(m)][i] += 1;
    }
    // the last two iterations in the reference order
    for (int it = L - 2; it < L; ++it)
        for (int i = 0; i < plan.nk; ++i)
            if (wrong[i] >> it & 1) {
                cnt.mc4[3 + it] += 1;
                record_wrong(cnt, plan, io.o, it, i);
            }

    // syndrome weights of the decided rows
    __m512i ones = zero;
    for (int j = 0; j < plan.nr; ++j) {
        const __m512i x = mirrored ? _mm512_loadu_si512(dec.mirror[r0 & ring][j]) : read_lanes(rd, synd + at + j);
        ones = _mm512_mask_add_epi32(ones, _mm512_cmpneq_epi32_mask(x, zero), ones, one);
    }
    add_lanes(cnt.ms4, ones);
    int32_t z = 0;
    for (int i = 0; i < plan.nk; ++i)
        z += regnz[i] >> (L - 1) & 1;
    cnt.wdist += lane_of(ones, L - 1) + z;
    dec.last_vote_entries = lane_of(entries, L - 1);
    ctl.poll_count += L;
}
// The binary lanes with AVX2: two vectors of 8 lanes, gathers for the
// votes, the bookkeeping lane by lane.
__attribute__((target("avx2"))) void lanes_avx2(const decoder_io& io)
{
    decoder_state& dec = io.dec;
    window_state& win = io.win;
    counter_state& cnt = io.cnt;
    control_state& ctl = io.ctl;
    const run_plan& plan = io.plan;
    const int L = plan.itert;
    const int64_t S = win.synd.stride;
    const int32_t r0 = win.t + plan.it_delay[0];
    const int32_t* place = win.row_pos;
    const int32_t* pd = dec.plan_d + dec.plan_start[0][0];
    const int32_t* pj = dec.plan_j + dec.plan_start[0][0];
    const int n = dec.plan_votes[0][0];
    const int all = dec.plan_all[0][0];
    const int64_t at = place[r0] * S; // lane k: at + off[k] * S
    const lane_offsets lo = offsets_of(win, dec);
    const int32_t* off = lo.off;
    int32_t* const synd = win.synd.cell;
    int32_t* diff = win.diff_reg.cell + at;
    int32_t* recv = win.recv_sym.cell + at;
    const int32_t* info = win.info_sym.cell + at;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nv = _mm256_set1_epi32(n);
    const __m256i low2 = _mm256_set1_epi32(-39); // the runner-up's start count
    uint32_t flip = 0, wrong = 0, regnz = 0, lone_all = 0;
    alignas(32) int32_t weight[16] = {};
    for (int h = 0; h < 2 && 8 * h < L; ++h) {
        const __m256i lane = _mm256_add_epi32(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0),
                                              _mm256_set1_epi32(8 * h));
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(L), lane);
        const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dec.lane_rows + 8 * h));
        const __m256i cells = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(off + 8 * h)),
                                                 _mm256_set1_epi32(static_cast<int32_t>(S)));
        __m256i ones = zero;
        for (int x = 0; x < n; ++x)
            ones = _mm256_add_epi32(ones, _mm256_mask_i32gather_epi32(
                                              zero, synd + place[r0 - pd[x]] * S + pj[x], cells, live, 4));
        const __m256i reg = _mm256_mask_i32gather_epi32(zero, diff, cells, live, 4);
        const __m256i sym = _mm256_mask_i32gather_epi32(zero, recv, cells, live, 4);
        const __m256i sent = _mm256_mask_i32gather_epi32(zero, info, cells, live, 4);
        const __m256i pos = _mm256_mask_i32gather_epi32(zero, win.md2_pos + r0, rows, live, 4);
        // the register's value counts w plus its votes; the other value the
        // rest, no entry when 0 (the rule of lanes_avx512)
        const __m256i reg0 = _mm256_cmpeq_epi32(reg, zero);
        const __m256i same = _mm256_blendv_epi8(ones, _mm256_sub_epi32(nv, ones), reg0);
        const __m256i other = _mm256_sub_epi32(nv, same);
        const __m256i first =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dec.lane_w + 8 * h)), same);
        const __m256i lone = _mm256_cmpeq_epi32(other, zero);
        const __m256i lead1 = _mm256_sub_epi32(first, _mm256_blendv_epi8(other, low2, lone));
        const __m256i lead0 = _mm256_sub_epi32(other, _mm256_max_epi32(first, low2));
        const __m256i lead = _mm256_blendv_epi8(lead1, lead0, reg0);
        // h = 1 wins: register 1 above -23, or register 0 and another entry
        const __m256i wins = _mm256_blendv_epi8(_mm256_cmpgt_epi32(first, _mm256_set1_epi32(-23)),
                                                _mm256_xor_si256(lone, _mm256_set1_epi32(-1)), reg0);
        const __m256i margin =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dec.lane_m + 8 * h));
        const __m256i f = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(lead, margin), _mm256_cmpgt_epi32(pos, zero)),
            _mm256_and_si256(wins, live));
        const __m256i reg_after = _mm256_xor_si256(reg, _mm256_srli_epi32(f, 31));
        const __m256i sym_after = _mm256_xor_si256(sym, _mm256_srli_epi32(f, 31));
        const __m256i bad = _mm256_andnot_si256(_mm256_cmpeq_epi32(sym_after, sent), live);
        const __m256i nz = _mm256_andnot_si256(_mm256_cmpeq_epi32(reg_after, zero), live);
        const int shift = 8 * h;
        flip |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(f))) << shift;
        wrong |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(bad))) << shift;
        regnz |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(nz))) << shift;
        lone_all |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lone))) << shift;
    }
    // inversions lane by lane; a delay given twice flips twice
    for (uint32_t m = flip; m != 0; m &= m - 1) {
        const int32_t lane_k = __builtin_ctz(m);
        for (int x = 0; x < all; ++x)
            synd[(place[r0 - pd[x]] + off[lane_k]) * S + pj[x]] ^= 1;
        diff[off[lane_k] * S] ^= 1;
        recv[off[lane_k] * S] ^= 1;
    }
    for (int lane_k = 0; lane_k < L; ++lane_k) {
        const int32_t fk = flip >> lane_k & 1, wk = wrong >> lane_k & 1, rk = regnz >> lane_k & 1;
        cnt.mcis4[3 + lane_k] += fk;
        cnt.mcpis4[3 + lane_k] += fk & (wk ^ 1);
        cnt.mc4[3 + lane_k] += wk;
        cnt.errflow[3 + lane_k] += wk ^ rk;
        cnt.rc_count[3 + lane_k] += rk;
        const int32_t* row = synd + at + off[lane_k] * S;
        int32_t s = 0;
        for (int j = 0; j < plan.nr; ++j)
            s += row[j] != 0;
        weight[lane_k] = s;
        cnt.ms4[3 + lane_k] += s;
    }
    cnt.mcis4[0] += __builtin_popcount(flip);
    cnt.mcpis4[0] += __builtin_popcount(flip & ~wrong);
    cnt.wdist += weight[L - 1] + static_cast<int32_t>(regnz >> (L - 1) & 1);
    dec.last_vote_entries = (lone_all >> (L - 1) & 1) ? 1 : 2;
    ctl.poll_count += L;
    if (wrong != 0)
        record_lanes(io, wrong);
}
#endif

} // namespace

void choose_lanes(decoder_state& dec, const window_state& win)
{
    dec.lanes = nullptr;
    dec.mirror_r0 = INT32_MIN;
    if (!dec.lanes_ok || !((dec.lanes_even && win.row_period == dec.lane_gap) || win.row_period == 1))
        return; // no lanes, or rows in an order the lanes do not know
    switch (dec.isa) {
#if defined(__x86_64__)
    case mtd::isa::avx512:
        if (mtd::isa_usable(mtd::isa::avx512))
            dec.lanes = dec.lanes_binary ? lanes_avx512 : lanes_table_avx512;
        break;
    case mtd::isa::avx2:
        if (mtd::isa_usable(mtd::isa::avx2) && dec.lanes_binary)
            dec.lanes = lanes_avx2;
        break;
#endif
    default:
        break;
    }
}

} // namespace tilmar

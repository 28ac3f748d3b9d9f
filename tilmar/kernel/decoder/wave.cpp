// The wave order of the block form (block.h, wave_decide): each iteration
// decides its rows of a run of steps in turn, neighbouring rows of the
// time-ordered streams a vector: 16 by thresholds (NQ = 2), 32 by the vote
// tables over bytes (lane_tables.h: byte_decisions, the sort keys over more
// than 8 votes; AVX-512).
//
// Within an iteration the rows depend on each other (an inversion changes
// the syndrome rows that the next rows read), so a vector of rows is
// decided speculatively: the rows before the first inversion of any branch
// are final; the row of that inversion is decided again branch by branch
// (each branch sees the inversions of the branches before it), and the
// next vector starts after it.
#include "tilmar/kernel/decoder/block.h"
#include "tilmar/kernel/decoder/lane_tables.h"
#include "tilmar/kernel/decoder/shared.h"
#include "tilmar/kernel/kernel.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

#if defined(__x86_64__)
namespace {

// The bits of a 16-bit mask (in a few instructions on every set: the
// builtin is a library call where the build does not assume popcnt).
inline int rows_in(uint32_t x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

// The rows a vector of the wave decides: 16 by the thresholds (SSE2), 32
// by the vote tables.
constexpr int max_width = 32;

// The decisions of one branch over up to 32 neighbouring rows.
struct row_votes {
    uint32_t flip;  // rows that invert
    bool tabled;    // the tables were formed (else no row could invert)
    alignas(32) uint8_t down[max_width];    // NQ - the winner where they do (when any does)
    alignas(32) uint8_t entries[max_width]; // the tables' entries (iteration L - 1, when tabled)
};

// What one iteration's wave works with.
struct wave_iteration {
    kernel& k;
    int it;
    int32_t weight, margin;
    int64_t delay;  // D(it)
    int64_t S;      // first step of the wave
    bool last_two;  // iteration L - 2 or L - 1: wrong ones by step
    uint32_t bit;   // their bit in last_wrong (as record_last reads them)
    bool last;      // iteration L - 1
    byte_rule rule; // the vote tables' rule over bytes
};

// Branch i's decisions at the rows of places p .. p + 31 (lanes `valid`) on
// the rows as they stand, by the vote tables over more than 8 votes
// (AVX-512, 16 rows at a time).
__attribute__((target("avx512f"))) void evaluate_keys(const wave_iteration& w, int i, int64_t p, uint32_t valid,
                                                      row_votes& out)
{
    const block_state& blk = w.k.blk;
    const run_plan& plan = w.k.plan;
    uint8_t* const* tq = blk.tap_ptr.data() + blk.tap_at[i];
    const int n = blk.n_vote[i];
    out.flip = 0;
    for (int h = 0; h < max_width; h += 16) {
        const __mmask16 live = static_cast<__mmask16>(valid >> h);
        if (live == 0)
            continue;
        lane_table t;
        key_table_of_bytes(blk.diff[i] + p + h, tq, p + h, n, plan.nq, live, _mm512_set1_epi32(w.weight), t);
        const __mmask16 f =
            _mm512_cmpgt_epi32_mask(_mm512_sub_epi32(t.best, t.second), _mm512_set1_epi32(w.margin)) &
            _mm512_cmpgt_epi32_mask(t.best_val, _mm512_setzero_si512()) & live;
        out.flip |= static_cast<uint32_t>(f) << h;
        _mm_store_si128(reinterpret_cast<__m128i*>(out.down + h),
                        _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_maskz_sub_epi32(0xFFFF, _mm512_set1_epi32(plan.nq),
                                                                                   t.best_val)));
        _mm_store_si128(reinterpret_cast<__m128i*>(out.entries + h),
                        _mm512_maskz_cvtepi32_epi8(0xFFFF, t.entries));
    }
}

// Branch i's decisions at the rows of places p .. p + 31 (lanes `valid`) on
// the rows as they stand, by the vote tables (byte_decisions; over more
// than 8 votes evaluate_keys).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void evaluate_table(const wave_iteration& w, int i,
                                                                              int64_t p, uint32_t valid,
                                                                              row_votes& out)
{
    const block_state& blk = w.k.blk;
    uint8_t* const* tq = blk.tap_ptr.data() + blk.tap_at[i];
    const int n = blk.n_vote[i];
    // A quick look first, from the count z of votes of 0.  A row inverts
    // only where a value h other than 0 wins by more than the margin.  With
    // the register 0, the register's entry (value 0, count w + z) comes
    // first, so it is the runner-up at least, and h has at most the n - z
    // other votes: no inversion when n - z - (w + z) <= margin.  With the
    // register r other than 0 and z >= 1, the entry of 0 (count z) is the
    // runner-up at least, and h has at most max(w, 0) + n - z (its votes,
    // and w where h is r): no inversion when max(w, 0) + n - 2z <= margin.
    // Where every row of the vector is such, the tables are not formed
    // (worth a look where rows are mostly quiet: a low channel error rate;
    // a row inverted before keeps its register, and its votes of 0 show it
    // right).
    if (blk.quiet_look) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i zeros = zero; // votes of 0, negated
        for (int x = 0; x < n; ++x)
            zeros = _mm256_add_epi8(zeros, _mm256_cmpeq_epi8(load32(tq[x] + p), zero));
        zeros = _mm256_sub_epi8(zero, zeros);
        // rows with 2z >= `spread` (and z >= 1 with `some`)
        const auto least = [](int64_t spread, bool some) {
            int64_t need = spread <= 0 ? 0 : (spread + 1) / 2;
            if (some && need < 1)
                need = 1;
            return static_cast<int8_t>((need > 100 ? 100 : need) - 1);
        };
        const int64_t weight = w.weight;
        const __m256i zero_reg = _mm256_cmpeq_epi8(load32(blk.diff[i] + p), zero);
        const __m256i quiet = _mm256_or_si256(
            _mm256_and_si256(zero_reg, bytes_above(zeros, least(n - weight - w.margin, false))),
            _mm256_andnot_si256(zero_reg, bytes_above(zeros, least(n + (weight > 0 ? weight : 0) - w.margin, true))));
        if ((static_cast<uint32_t>(_mm256_movemask_epi8(quiet)) | ~valid) == 0xFFFFFFFFu) {
            out.flip = 0;
            out.tabled = false;
            return;
        }
    }
    out.tabled = true;
    if (n > 8) {
        evaluate_keys(w, i, p, valid, out);
        return;
    }
    out.flip = byte_decisions(blk.diff[i] + p, tq, p, n, w.rule, w.k.plan.nq, out.down,
                              w.last ? out.entries : nullptr) &
               valid;
}

// The same by the thresholds (NQ = 2): a row inverts when its count of
// unsatisfied checks exceeds the threshold its register chooses; a vote
// table has two entries where the register's value does not take every vote.
void evaluate_threshold(const wave_iteration& w, int i, int64_t p, uint32_t valid, row_votes& out)
{
    const block_state& blk = w.k.blk;
    uint8_t* const* tq = blk.tap_ptr.data() + blk.tap_at[i];
    const int n = blk.n_vote[i];
    const __m128i ones = ones_of_bytes(tq, p, n);
    const __m128i reg = load16(blk.diff[i] + p);
    const __m128i set = _mm_cmpeq_epi8(reg, _mm_set1_epi8(1)); // register 1
    const int l = blk.L - 1 - w.it; // the iteration's lane of the thresholds
    const __m128i thr = _mm_or_si128(_mm_andnot_si128(set, _mm_set1_epi8(blk.thr0[i][l])),
                                     _mm_and_si128(set, _mm_set1_epi8(blk.thr1[i][l])));
    out.flip = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(ones, thr))) & valid;
    out.tabled = true;
    if (out.flip != 0)
        _mm_store_si128(reinterpret_cast<__m128i*>(out.down), _mm_set1_epi8(1));
    if (w.last) {
        alignas(16) uint8_t o[16], r[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), ones);
        _mm_store_si128(reinterpret_cast<__m128i*>(r), reg);
        for (int y = 0; y < 16; ++y)
            out.entries[y] = static_cast<uint8_t>((r[y] != 0 ? n - o[y] : o[y]) != 0 ? 2 : 1);
    }
}

// The entries of the vote table of branch i at the row of place p: the
// distinct values among the register and the votes.
int32_t table_entries(const wave_iteration& w, int i, int64_t p)
{
    const block_state& blk = w.k.blk;
    uint8_t* const* tq = blk.tap_ptr.data() + blk.tap_at[i];
    uint32_t seen = 1u << blk.diff[i][p];
    for (int x = 0; x < blk.n_vote[i]; ++x)
        seen |= 1u << tq[x][p];
    return rows_in(seen);
}

// The same at the row of place p + lane: from the tables where they were
// formed.
int32_t entries_at(const wave_iteration& w, const row_votes& r, int i, int64_t p, int lane)
{
    return r.tabled ? r.entries[lane] : table_entries(w, i, p + lane);
}

inline void evaluate(const wave_iteration& w, int i, int64_t p, uint32_t valid, row_votes& out)
{
    if (w.k.blk.thresholds)
        evaluate_threshold(w, i, p, valid, out);
    else
        evaluate_table(w, i, p, valid, out);
}

// The rows in the first `rows` lanes as bytes (0xFF; rows above 16: all).
inline __m128i row_lanes(int rows)
{
    if (rows > 16)
        rows = 16;
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(rows)), lane);
}

// The sum of the 16 bytes of x (each at most 255 / 16).
inline int byte_sum(__m128i x)
{
    const __m128i s = _mm_sad_epu8(x, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

// The counters of branch i's decisions at rows q .. q + rows - 1 (places
// from p, at most 32 rows), as they stand after them: wrong, register,
// error flow.
__attribute__((always_inline)) inline void count_branch(const wave_iteration& w, int i, int64_t q, int64_t p, int rows)
{
    const block_state& blk = w.k.blk;
    counter_state& cnt = w.k.cnt;
    const int at = 3 + w.it;
    const __m128i zero = _mm_setzero_si128();
    int nw = 0, nr = 0, flow = 0;
    uint32_t wrong_rows = 0;
    for (int h = 0; h < rows; h += 16) {
        const __m128i in_rows = row_lanes(rows - h);
        const __m128i wrong =
            _mm_andnot_si128(_mm_cmpeq_epi8(load16(blk.recv[i] + p + h), load16(blk.info[i] + p + h)), in_rows);
        const __m128i reg = _mm_andnot_si128(_mm_cmpeq_epi8(load16(blk.diff[i] + p + h), zero), in_rows);
        // wrong rows + 32 x register rows; rows where one of them is
        const int both =
            byte_sum(_mm_or_si128(_mm_and_si128(wrong, _mm_set1_epi8(1)), _mm_and_si128(reg, _mm_set1_epi8(32))));
        nw += both & 31;
        nr += both >> 5;
        flow += byte_sum(_mm_and_si128(_mm_xor_si128(wrong, reg), _mm_set1_epi8(1)));
        if (w.last_two)
            wrong_rows |= static_cast<uint32_t>(_mm_movemask_epi8(wrong)) << h;
    }
    cnt.err_at[at][i] += nw;
    cnt.rc_count[at] += nr;
    cnt.errflow[at] += flow;
    if (w.last)
        cnt.wdist += nr;
    if (!w.last_two) {
        cnt.mc4[at] += nw;
        return;
    }
    // the last two iterations' wrong decisions: by step, recorded as the
    // steps are made
    uint32_t* by_step = w.k.blk.last_wrong.data();
    const int nk = w.k.plan.nk;
    for (uint32_t m = wrong_rows; m != 0; m &= m - 1) {
        const int64_t step = q + __builtin_ctz(m) + w.delay;
        by_step[(step - w.S) * nk + i] |= w.bit;
    }
}

// The syndrome weight of the rows (the first `rows` from p, at most 32)
// after their decisions.
__attribute__((always_inline)) inline void count_weight(const wave_iteration& w, int64_t p, int rows)
{
    const block_state& blk = w.k.blk;
    const __m128i zero = _mm_setzero_si128();
    int weight = 0;
    for (int h = 0; h < rows; h += 16) {
        const __m128i in_rows = _mm_and_si128(row_lanes(rows - h), _mm_set1_epi8(1));
        __m128i n = zero; // (at most 40 a byte)
        for (int j = 0; j < w.k.plan.nr; ++j)
            n = _mm_add_epi8(n, _mm_andnot_si128(_mm_cmpeq_epi8(load16(blk.synd[j] + p + h), zero), in_rows));
        weight += byte_sum(n);
    }
    w.k.cnt.ms4[3 + w.it] += weight;
    if (w.last)
        w.k.cnt.wdist += weight;
}

// Branch i's inversion at the row of place p by `down` (NQ - the winner):
// the symbol, its register and every syndrome component its taps reach (a
// delay given twice changes twice).
void invert_row(const wave_iteration& w, int i, int64_t p, uint8_t down)
{
    block_state& blk = w.k.blk;
    const uint8_t qm = static_cast<uint8_t>(w.k.plan.qmask);
    uint8_t* const* tq = blk.tap_ptr.data() + blk.tap_at[i];
    for (int y = 0; y < blk.n_all[i]; ++y)
        tq[y][p] = static_cast<uint8_t>((tq[y][p] + down) & qm);
    blk.diff[i][p] = static_cast<uint8_t>((blk.diff[i][p] + down) & qm);
    blk.recv[i][p] = static_cast<uint8_t>((blk.recv[i][p] + down) & qm);
}

// The row q (place p) decided branch by branch, each on the rows as the
// branches before it left them.  The decisions of the vector (r, this row
// in lane `lane`) stand for every branch up to the first that inverts here:
// no row before this one changed since they were made.
void decide_row(const wave_iteration& w, int64_t q, int64_t p, const row_votes* r, int lane)
{
    block_state& blk = w.k.blk;
    const int nk = w.k.plan.nk;
    bool changed = false; // a branch before has inverted the row
    for (int i = 0; i < nk; ++i) {
        row_votes again;
        const row_votes* v = &r[i];
        int l = lane;
        if (changed) {
            evaluate(w, i, p, 1u, again);
            v = &again;
            l = 0;
        }
        if ((v->flip >> l) & 1u) {
            invert_row(w, i, p, v->down[l]);
            changed = true;
            count_inversion(w.k.cnt, w.it, blk.recv[i][p] == blk.info[i][p]);
        }
        count_branch(w, i, q, p, 1);
        if (w.last && i == nk - 1)
            blk.last_entries = entries_at(w, *v, i, p - l, l);
    }
    count_weight(w, p, 1);
}

} // namespace

void wave_decide(kernel& k, int64_t S, int64_t E)
{
    block_state& blk = k.blk;
    const run_plan& plan = k.plan;
    const int L = blk.L, nk = plan.nk;
    const int width = blk.thresholds ? 16 : max_width;
    for (int it = 0; it < L; ++it) {
        const int64_t delay = plan.it_delay[it];
        wave_iteration w{k, it, static_cast<int32_t>(plan.it_weight[it]), plan.it_margin[it], delay, S,
                         it >= L - 2, it == L - 1 ? 0x1u : 0x100u, it == L - 1,
                         byte_rule_of(plan.it_weight[it], plan.it_margin[it])};
        // rows of this run only (the rows before its first are not decided)
        int64_t q = S - delay > 0 ? S - delay : 0;
        const int64_t end = E - delay;
        while (q < end) {
            const int64_t p = q - blk.base; // (time order: the place is the row's step from the base)
            const int64_t left = end - q;
            const int rows = left >= width ? width : static_cast<int>(left);
            const uint32_t valid = rows == 32 ? 0xFFFFFFFFu : (1u << rows) - 1;
            row_votes r[40];
            int first = rows; // the first row that inverts
            for (int i = 0; i < nk; ++i) {
                evaluate(w, i, p, valid, r[i]);
                if (r[i].flip != 0 && __builtin_ctz(r[i].flip) < first)
                    first = __builtin_ctz(r[i].flip);
            }
            // the rows before it are final
            if (first > 0) {
                for (int i = 0; i < nk; ++i)
                    count_branch(w, i, q, p, first);
                count_weight(w, p, first);
                if (w.last)
                    blk.last_entries = entries_at(w, r[nk - 1], nk - 1, p, first - 1);
            }
            if (first == rows) {
                q += first;
                continue;
            }
            decide_row(w, q + first, p + first, r, first);
            q += first + 1;
        }
        if (w.last && end <= 0) {
            // the last step's row of the last iteration lies before the
            // run: not decided, but its table is formed all the same
            blk.last_entries = table_entries(w, nk - 1, end - 1 - blk.base);
        }
    }
}
#else
void wave_decide(kernel&, int64_t, int64_t) {}
#endif

} // namespace tilmar

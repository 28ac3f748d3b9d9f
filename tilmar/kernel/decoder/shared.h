// What the decoder's forms share inside the decoder folder: the vote
// table's winner and runner-up, the count of an inversion, and the lanes'
// helpers (where their rows lie, how a table's lanes are read, the
// counters they add to).  Not for use outside tilmar/kernel/decoder/.
#pragma once

#include "tilmar/kernel/decoder/decoder.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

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



// An inversion of iteration it counted; right: the symbol is now the sent one.
// (Without branches: where inversions are frequent, whether one is right
// comes at random.)
inline void count_inversion(counter_state& cnt, int it, bool right)
{
    cnt.mcpis4[3 + it] += right;
    cnt.mcpis4[0] += right;
    cnt.mcis4[3 + it] += 1;
    cnt.mcis4[0] += 1;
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
#endif

} // namespace tilmar

// All decoder iterations of a step decided side by side, one vector lane
// per iteration.  This applies when the run plan has the shape
// - NQ = 2 and one information branch;
// - decision delays D(k) = D(0) + k * gap with the gap above the longest tap
//   delay, and D(0) at least the longest tap delay: then iteration k reads
//   and changes only rows r(k) - gap < row <= r(k), so the iterations of a
//   step touch disjoint rows and can be decided together;
// - the same voting taps in every iteration, w(k) from -22 to 2^24;
// and gives the results of deciding iteration after iteration (the wrong
// decisions are recorded in iteration order afterwards).
#include "tilmar/kernel/kernel.h"
#include "tilmar/program.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

void form_lane_plan(kernel_state& k)
{
    k.lanes_ok = false;
    const int L = k.itert;
    if (!k.plan_ok || !k.plan_binary || k.nk != 1 || L < 2 || L > 16)
        return;
    int32_t longest = 0;
    for (int j = 0; j < k.nr; ++j)
        for (int q = 0; q < k.tap_n[0][j]; ++q)
            if (k.tap_d[0][j][q] > longest)
                longest = k.tap_d[0][j][q];
    const int32_t gap = k.it_delay[1] - k.it_delay[0];
    if (gap <= longest || k.it_delay[0] < longest)
        return;
    if (static_cast<int64_t>(gap) * (L - 1) * k.synd.stride > (1 << 30))
        return;
    for (int it = 0; it < L; ++it) {
        if (k.it_delay[it] != k.it_delay[0] + it * gap)
            return;
        if (k.it_weight[it] < -22 || k.it_weight[it] > (1 << 24))
            return;
        if (k.plan_votes[it][0] != k.plan_votes[0][0] || k.plan_all[it][0] != k.plan_all[0][0])
            return;
        for (int x = 0; x < k.plan_all[0][0]; ++x)
            if (k.plan_off[k.plan_start[it][0] + x] != k.plan_off[k.plan_start[0][0] + x])
                return;
    }
    for (int it = 0; it < 16; ++it) {
        k.lane_w[it] = it < L ? static_cast<int32_t>(k.it_weight[it]) : 0;
        k.lane_m[it] = it < L ? k.it_margin[it] : 0;
    }
    k.lane_gap = gap;
    k.lanes_ok = true;
}

namespace {

// The bookkeeping after the lanes' decisions: wrong ones of the last two
// iterations, in iteration order.
void record_lanes(program& g, uint32_t wrong)
{
    kernel_state& k = g.k;
    for (int it = 0; it < k.itert; ++it)
        if (wrong >> it & 1) {
            k.err_at[3 + it][0] += 1;
            if (it >= k.itert - 2)
                record_wrong(g, it, 0);
        }
}

#if defined(__x86_64__)
// counter[3 + k] += 1 for the lanes k in m.
__attribute__((target("avx512f"))) inline void count_lanes(int32_t* counter, __mmask16 live,
                                                           __mmask16 m)
{
    const __m512i c = _mm512_maskz_loadu_epi32(live, counter + 3);
    _mm512_mask_storeu_epi32(counter + 3, live,
                             _mm512_mask_add_epi32(c, m, c, _mm512_set1_epi32(1)));
}

__attribute__((target("avx512f"))) void lanes_avx512(program& g)
{
    kernel_state& k = g.k;
    const int L = k.itert;
    const __mmask16 live = static_cast<__mmask16>((1u << L) - 1);
    const int32_t S = k.synd.stride;
    const int32_t r0 = k.t + k.it_delay[0];
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i rows = _mm512_mullo_epi32(lane, _mm512_set1_epi32(k.lane_gap));
    const __m512i cells = _mm512_mullo_epi32(rows, _mm512_set1_epi32(S));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const int32_t* off = k.plan_off + k.plan_start[0][0];
    const int n = k.plan_votes[0][0];
    const int all = k.plan_all[0][0];
    const int64_t at = static_cast<int64_t>(r0) * S;
    int32_t* sy = k.synd.cell + at;
    int32_t* diff = k.diff_reg.cell + at;
    int32_t* recv = k.recv_sym.cell + at;
    const int32_t* info = k.info_sym.cell + at;

    __m512i ones = zero;
    for (int x = 0; x < n; ++x)
        ones = _mm512_add_epi32(ones, _mm512_mask_i32gather_epi32(zero, live, cells, sy + off[x], 4));
    __m512i reg = _mm512_mask_i32gather_epi32(zero, live, cells, diff, 4);
    __m512i sym = _mm512_mask_i32gather_epi32(zero, live, cells, recv, 4);
    const __m512i sent = _mm512_mask_i32gather_epi32(zero, live, cells, info, 4);
    const __m512i pos = _mm512_mask_i32gather_epi32(zero, live, rows, k.md2_pos + r0, 4);

    // the register's value counts w plus its votes; the other value the rest
    const __m512i nv = _mm512_set1_epi32(n);
    const __mmask16 reg1 = _mm512_cmpneq_epi32_mask(reg, zero);
    const __m512i same = _mm512_mask_blend_epi32(reg1, _mm512_sub_epi32(nv, ones), ones);
    const __m512i other = _mm512_sub_epi32(nv, same);
    const __m512i first = _mm512_add_epi32(_mm512_loadu_si512(k.lane_w), same);
    const __mmask16 lone = _mm512_cmpeq_epi32_mask(other, zero);
    const __m512i lead1 = _mm512_mask_add_epi32(_mm512_sub_epi32(first, other), lone,
                                                _mm512_sub_epi32(first, other),
                                                _mm512_set1_epi32(39));
    const __m512i lead = _mm512_mask_blend_epi32(reg1, _mm512_sub_epi32(other, first), lead1);
    const __mmask16 flip = _mm512_cmpgt_epi32_mask(lead, _mm512_loadu_si512(k.lane_m)) &
                           _mm512_cmpgt_epi32_mask(pos, zero) & live;
    if (flip != 0) {
        // one tap after the other, so a delay given twice flips twice
        for (int x = 0; x < all; ++x) {
            const __m512i v = _mm512_mask_i32gather_epi32(zero, flip, cells, sy + off[x], 4);
            _mm512_mask_i32scatter_epi32(sy + off[x], flip, cells, _mm512_xor_si512(v, one), 4);
        }
        reg = _mm512_mask_xor_epi32(reg, flip, reg, one);
        sym = _mm512_mask_xor_epi32(sym, flip, sym, one);
        _mm512_mask_i32scatter_epi32(diff, flip, cells, reg, 4);
        _mm512_mask_i32scatter_epi32(recv, flip, cells, sym, 4);
    }
    const __mmask16 wrong = _mm512_cmpneq_epi32_mask(sym, sent) & live;
    const __mmask16 regnz = _mm512_cmpneq_epi32_mask(reg, zero) & live;

    // per-iteration counters: entries 3 .. 3 + L - 1
    count_lanes(k.mcis4, live, flip);
    count_lanes(k.mcpis4, live, flip & static_cast<__mmask16>(~wrong));
    count_lanes(k.mc4, live, wrong);
    count_lanes(k.errflow, live, wrong ^ regnz);
    count_lanes(k.rc_count, live, regnz);
    k.mcis4[0] += __builtin_popcount(flip);
    k.mcpis4[0] += __builtin_popcount(flip & static_cast<__mmask16>(~wrong));

    // syndrome weights of the decided rows
    __m512i weight = zero;
    for (int j = 0; j < k.nr; ++j) {
        const __m512i v = _mm512_mask_i32gather_epi32(zero, live, cells, sy + j, 4);
        weight = _mm512_mask_add_epi32(weight, _mm512_cmpneq_epi32_mask(v, zero), weight, one);
    }
    const __m512i ms = _mm512_maskz_loadu_epi32(live, k.ms4 + 3);
    _mm512_mask_storeu_epi32(k.ms4 + 3, live, _mm512_add_epi32(ms, weight));
    alignas(64) int32_t w[16];
    _mm512_store_si512(w, weight);
    k.wdist += w[L - 1] + (regnz >> (L - 1) & 1);
    alignas(64) int32_t o[16];
    _mm512_store_si512(o, other);
    k.last_vote_entries = o[L - 1] != 0 ? 2 : 1;
    k.poll_count += L;
    if (wrong != 0)
        record_lanes(g, wrong);
}
#endif

} // namespace

bool decide_lanes(program& g)
{
    switch (g.k.isa) {
#if defined(__x86_64__)
    case mtd::gen_isa::avx512:
        if (!mtd::gen_isa_usable(mtd::gen_isa::avx512))
            return false;
        lanes_avx512(g);
        return true;
#endif
    default:
        return false;
    }
}

} // namespace tilmar

// The lanes: all decoder iterations of a step decided side by side, one
// vector lane per iteration; the binary forms (AVX-512 and AVX2) here, the
// vote tables of other alphabets in lanes_table.cpp.
#include "tilmar/kernel/decoder/shared.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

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

} // namespace

#if defined(__x86_64__)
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

} // namespace tilmar

// The lanes over any alphabet (AVX-512): for every lane the vote table of
// the reference, by sort keys for small alphabets and few votes, else by
// comparisons.
#include "tilmar/kernel/decoder/lane_tables.h"
#include "tilmar/kernel/decoder/shared.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

namespace tilmar {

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

} // namespace tilmar

#endif

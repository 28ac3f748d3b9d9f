// The vote tables of 16 lanes at once (AVX-512): for every lane the table of
// the reference (values in order of first appearance, the register's value
// first with w(k)), its winner and runner-up with the reference's start
// values and tie rules; by comparisons for any alphabet, by sort keys for up
// to 16 symbols and 15 votes; over the block form's rows of bytes, their
// loads, the count of ones of NQ = 2 (SSE2) and the decisions of 32 rows by
// the tables of bytes (byte_decisions).  Shared by the lanes
// (lanes_table.cpp) and the block form (block.cpp, wave.cpp).
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace tilmar {

// 16 bytes of a row stream, unaligned.
inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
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
// The rule of one iteration (its weight w and margin) for byte_decisions:
// each bound clamped to -16..16, which keeps every comparison of a
// difference of counts of at most 15 votes.
struct byte_rule {
    int8_t reg_alive;  // z > -23 - w: the register's count w + z beats the start value
    int8_t reg_lead;   // z - C > margin - w: the register leads the best other entry
    int8_t reg_alone;  // z > margin - w - 39: ... or the runner-up's start value
    int8_t entry_wins; // C - z > w: the best other entry beats the register
    int8_t entry_lead; // C - z > margin + w: ... and leads it
    int8_t lead;       // C - C2 > margin: it leads the next entry
    int8_t start_lead; // C > margin - 39: ... and the runner-up's start value
};

inline int8_t clamped_bound(int64_t k)
{
    return static_cast<int8_t>(k < -16 ? -16 : (k > 16 ? 16 : k));
}

inline byte_rule byte_rule_of(int64_t w, int64_t margin)
{
    return {clamped_bound(-23 - w),         clamped_bound(margin - w), clamped_bound(margin - w - 39),
            clamped_bound(w),               clamped_bound(margin + w), clamped_bound(margin),
            clamped_bound(margin - 39)};
}

// 32 bytes of a row stream, unaligned (AVX2).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m256i load32(const uint8_t* q)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The bytes of x (signed) above k.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m256i bytes_above(__m256i x, int8_t k)
{
    return _mm256_cmpgt_epi8(x, _mm256_set1_epi8(k));
}

// The decisions of 32 lanes (rows) by the vote tables, over rows of bytes,
// for at most 8 votes (AVX2 instructions on AVX-512 VL's 32 registers): the
// register at reg, the votes at taps[x] + at.  With z the votes equal to
// the register, an entry of another value counts its votes and the
// register's counts w + z.  Every pair of places compared once gives each
// place's count and whether it is the first of its value; the entries after
// the register are keyed count * 16 + (15 - place), so the greatest key is
// the best of them (C, the earliest among equal counts) and the greatest
// other key the next (C2).  The register wins unless C > w + z (it is the
// first entry), and the winner inverts the row where it is not 0 and leads
// the runner-up (the best of the others, at least the start value -39) by
// more than the margin.  Returns the rows that invert; down: NQ - the
// winner (every row); entries (where given): the table's entries.
template <int N>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline uint32_t byte_decisions_of(
    const uint8_t* reg, uint8_t* const* taps, int64_t at, int n, const byte_rule& rule, int nq, uint8_t* down,
    uint8_t* entries)
{
    if (N > 0)
        n = N;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    __m256i v[9];
    v[0] = load32(reg);
    for (int x = 0; x < n; ++x)
        v[x + 1] = load32(taps[x] + at);
    __m256i count[9], later[9]; // later: the value came at an earlier place
    __m256i z = zero;            // (negated)
    for (int p = 1; p <= n; ++p) {
        count[p] = one;
        later[p] = _mm256_cmpeq_epi8(v[0], v[p]);
        z = _mm256_add_epi8(z, later[p]);
    }
    z = _mm256_sub_epi8(zero, z);
    for (int p = 1; p <= n; ++p)
        for (int q = p + 1; q <= n; ++q) {
            const __m256i eq = _mm256_cmpeq_epi8(v[p], v[q]);
            count[p] = _mm256_sub_epi8(count[p], eq);
            count[q] = _mm256_sub_epi8(count[q], eq);
            later[q] = _mm256_or_si256(later[q], eq);
        }
    __m256i key[9];
    __m256i best = zero;
    __m256i ent = one; // (the register's entry, then the first of each value)
    for (int p = 1; p <= n; ++p) {
        key[p] = _mm256_andnot_si256(later[p], _mm256_or_si256(_mm256_slli_epi16(count[p], 4),
                                                               _mm256_set1_epi8(static_cast<char>(15 - p))));
        best = _mm256_max_epu8(best, key[p]);
        ent = _mm256_sub_epi8(ent, _mm256_cmpeq_epi8(later[p], zero));
    }
    __m256i next = zero, best_val = zero;
    for (int p = 1; p <= n; ++p) {
        const __m256i is_best = _mm256_cmpeq_epi8(key[p], best);
        next = _mm256_max_epu8(next, _mm256_andnot_si256(is_best, key[p]));
        best_val = _mm256_blendv_epi8(best_val, v[p], is_best);
    }
    const __m256i low4 = _mm256_set1_epi8(15);
    const __m256i C = _mm256_and_si256(_mm256_srli_epi16(best, 4), low4);
    const __m256i C2 = _mm256_and_si256(_mm256_srli_epi16(next, 4), low4);
    const __m256i has_entry = _mm256_cmpgt_epi8(C, zero);
    const __m256i has_next = _mm256_cmpgt_epi8(C2, zero);
    const __m256i c_less_z = _mm256_sub_epi8(C, z);
    const __m256i entry_wins = _mm256_and_si256(has_entry, bytes_above(c_less_z, rule.entry_wins));
    // the register wins
    const __m256i reg_lead = _mm256_blendv_epi8(bytes_above(z, rule.reg_alone), bytes_above(_mm256_sub_epi8(z, C), rule.reg_lead),
                                                has_entry);
    const __m256i reg_inverts = _mm256_andnot_si256(_mm256_cmpeq_epi8(v[0], zero),
                                                    _mm256_and_si256(bytes_above(z, rule.reg_alive), reg_lead));
    // the best other entry wins
    const __m256i entry_lead =
        _mm256_and_si256(_mm256_and_si256(bytes_above(c_less_z, rule.entry_lead), bytes_above(C, rule.start_lead)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(has_next, zero), bytes_above(_mm256_sub_epi8(C, C2), rule.lead)));
    const __m256i entry_inverts = _mm256_andnot_si256(_mm256_cmpeq_epi8(best_val, zero), entry_lead);
    const __m256i inverts = _mm256_blendv_epi8(reg_inverts, entry_inverts, entry_wins);
    const __m256i winner = _mm256_blendv_epi8(v[0], best_val, entry_wins);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(down),
                        _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(nq)), winner));
    if (entries != nullptr)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries), ent);
    return static_cast<uint32_t>(_mm256_movemask_epi8(inverts));
}

// byte_decisions_of, unrolled for six votes (in the wave the loops over a
// run-time count cost the NQ = 8 workload's decisions at 260 per mille
// about a tenth: 57 against 63 ns a step).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline uint32_t byte_decisions(
    const uint8_t* reg, uint8_t* const* taps, int64_t at, int n, const byte_rule& rule, int nq, uint8_t* down,
    uint8_t* entries)
{
    if (n == 6)
        return byte_decisions_of<6>(reg, taps, at, n, rule, nq, down, entries);
    return byte_decisions_of<0>(reg, taps, at, n, rule, nq, down, entries);
}

// NQ = 2 over rows of bytes: the votes that are 1 in each of 16 lanes, the
// votes at taps[x] + at (x < n), two sums side by side.
inline __m128i ones_of_bytes(uint8_t* const* taps, int64_t at, int n)
{
    __m128i ones = _mm_setzero_si128(), ones2 = _mm_setzero_si128();
    int x = 0;
    for (; x + 1 < n; x += 2) {
        ones = _mm_add_epi8(ones, load16(taps[x] + at));
        ones2 = _mm_add_epi8(ones2, load16(taps[x + 1] + at));
    }
    if (x < n)
        ones = _mm_add_epi8(ones, load16(taps[x] + at));
    return _mm_add_epi8(ones, ones2);
}

// The tables of 16 lanes over rows of bytes (the block form's streams): the
// registers at reg, the votes at taps[x] + at (x < n, at most 15), each 16
// bytes widened; by sort keys for NQ up to 16, unrolled for six votes.
__attribute__((target("avx512f"))) inline void key_table_of_bytes(const uint8_t* reg, uint8_t* const* taps,
                                                                int64_t at, int n, int nq, __mmask16 live,
                                                                __m512i weight, lane_table& out)
{
    __m512i v[16];
    v[0] = _mm512_maskz_cvtepu8_epi32(0xFFFF, load16(reg));
    for (int x = 0; x < n; ++x)
        v[x + 1] = _mm512_maskz_cvtepu8_epi32(0xFFFF, load16(taps[x] + at));
    if (nq <= 8) {
        if (n == 6)
            key_table_of<6, 3>(v, n, live, weight, out);
        else
            key_table_of<0, 3>(v, n, live, weight, out);
    } else {
        if (n == 6)
            key_table_of<6, 4>(v, n, live, weight, out);
        else
            key_table_of<0, 4>(v, n, live, weight, out);
    }
}

} // namespace tilmar

#endif

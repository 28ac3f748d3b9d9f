// Fast forms of the shift-register generator: lanes of consecutive steps run
// side by side in vector registers, each lane moved to its start by a jump
// read from constant byte tables.
#include "common/gen_fast.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mtd {

namespace {

constexpr uint32_t low21 = 0x1FFFFFu;
constexpr uint32_t low31 = 0x7FFFFFFFu;

// Steps of one lane in a block.
constexpr int lane_steps = 64;

// One round on a state in the normal range; unsigned, so the shift right is
// the same as the generator's arithmetic shift of a non-negative b.
constexpr void normal_round(uint32_t& a, uint32_t& b)
{
    const uint32_t t = a ^ b;
    a = b & low21;
    b = ((b >> 21) ^ (t << 10)) & low31;
}

// The jump of lane_steps steps as a linear map of the 52-bit state
// v = a | b << 21: the image of v is the XOR of tab[k][byte k of v].
struct jump_table {
    uint64_t tab[7][256];
};

constexpr jump_table make_jump(int rounds)
{
    std::array<uint64_t, 52> col{};
    for (int i = 0; i < 52; ++i) {
        uint32_t a = i < 21 ? 1u << i : 0u;
        uint32_t b = i < 21 ? 0u : 1u << (i - 21);
        for (int s = 0; s < lane_steps * rounds; ++s)
            normal_round(a, b);
        col[i] = static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 21;
    }
    jump_table j{};
    for (int k = 0; k < 7; ++k)
        for (int byte = 0; byte < 256; ++byte) {
            uint64_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((byte >> bit & 1) && 8 * k + bit < 52)
                    v ^= col[8 * k + bit];
            j.tab[k][byte] = v;
        }
    return j;
}

constexpr jump_table jump3 = make_jump(info_rounds);
constexpr jump_table jump6 = make_jump(noise_rounds);

inline uint64_t jump(const jump_table& j, uint64_t v)
{
    uint64_t r = 0;
    for (int k = 0; k < 7; ++k)
        r ^= j.tab[k][(v >> (8 * k)) & 255];
    return r;
}

// Whether the fast form applies to g from its next step on.
bool fast_shape(const shift_gen& g)
{
    return g.mask_a == 0x1FFFFF && g.mask_b == 0x7FFFFFFF &&
           (g.rounds == info_rounds || g.rounds == noise_rounds);
}

bool normal_state(const shift_gen& g)
{
    return g.a >= 0 && g.a <= 0x1FFFFF && g.b >= 0;
}

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef uint32_t v16u __attribute__((vector_size(64)));

// One block of lanes * lane_steps steps from the normal state (a, b) held in
// g: lane l starts at step l * lane_steps.  V is a vector of 32-bit lanes,
// nv of them run side by side.  out receives the a words in step order; g is
// left after the block.
template <typename V, int nv, int rounds>
__attribute__((always_inline)) inline void lane_block(shift_gen& g, int32_t* out)
{
    constexpr int width = sizeof(V) / sizeof(uint32_t);
    constexpr int lanes = nv * width;
    const jump_table& j = rounds == info_rounds ? jump3 : jump6;

    alignas(64) uint32_t sa[lanes];
    alignas(64) uint32_t sb[lanes];
    uint64_t v = static_cast<uint64_t>(static_cast<uint32_t>(g.a)) |
                 static_cast<uint64_t>(static_cast<uint32_t>(g.b)) << 21;
    for (int l = 0; l < lanes; ++l) {
        sa[l] = static_cast<uint32_t>(v & low21);
        sb[l] = static_cast<uint32_t>(v >> 21);
        v = jump(j, v);
    }
    // v is now the state after the last lane's last step.
    g.a = static_cast<int32_t>(v & low21);
    g.b = static_cast<int32_t>(v >> 21);

    V x[nv], y[nv];
    std::memcpy(x, sa, sizeof x);
    std::memcpy(y, sb, sizeof y);
    alignas(64) uint32_t tmp[lane_steps][lanes];
    for (int s = 0; s < lane_steps; ++s) {
        // x holds the previous b unmasked: only its low 21 bits reach the
        // new b, and a is masked on output.  The vectors' rounds
        // interleaved: each round waits for the one before it.
#pragma GCC unroll 8
        for (int r = 0; r < rounds; ++r)
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) {
                const V t = x[k] ^ y[k];
                x[k] = y[k];
                y[k] = ((y[k] >> 21) ^ (t << 10)) & low31;
            }
#pragma GCC unroll 8
        for (int k = 0; k < nv; ++k) {
            const V o = x[k] & low21;
            std::memcpy(&tmp[s][k * width], &o, sizeof o);
        }
    }
    // tmp holds step s of lane l at [s][l]; out wants it at l * lane_steps + s:
    // transposed in 4 x 4 tiles.
    for (int l = 0; l < lanes; l += 4)
        for (int s = 0; s < lane_steps; s += 4) {
            v4u r0, r1, r2, r3;
            std::memcpy(&r0, &tmp[s][l], sizeof r0);
            std::memcpy(&r1, &tmp[s + 1][l], sizeof r1);
            std::memcpy(&r2, &tmp[s + 2][l], sizeof r2);
            std::memcpy(&r3, &tmp[s + 3][l], sizeof r3);
            const v4u t0 = __builtin_shuffle(r0, r1, v4u{0, 4, 1, 5});
            const v4u t1 = __builtin_shuffle(r0, r1, v4u{2, 6, 3, 7});
            const v4u t2 = __builtin_shuffle(r2, r3, v4u{0, 4, 1, 5});
            const v4u t3 = __builtin_shuffle(r2, r3, v4u{2, 6, 3, 7});
            const v4u o0 = __builtin_shuffle(t0, t2, v4u{0, 1, 4, 5});
            const v4u o1 = __builtin_shuffle(t0, t2, v4u{2, 3, 6, 7});
            const v4u o2 = __builtin_shuffle(t1, t3, v4u{0, 1, 4, 5});
            const v4u o3 = __builtin_shuffle(t1, t3, v4u{2, 3, 6, 7});
            std::memcpy(out + l * lane_steps + s, &o0, sizeof o0);
            std::memcpy(out + (l + 1) * lane_steps + s, &o1, sizeof o1);
            std::memcpy(out + (l + 2) * lane_steps + s, &o2, sizeof o2);
            std::memcpy(out + (l + 3) * lane_steps + s, &o3, sizeof o3);
        }
}

constexpr int sse2_vectors = 4;     // 16 lanes
constexpr int avx2_vectors = 4;     // 32 lanes
constexpr int avx512_vectors = 4;   // 64 lanes

template <int rounds>
void blocks_sse2(shift_gen& g, int32_t* out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        lane_block<v4u, sse2_vectors, rounds>(g, out + i * (sse2_vectors * 4 * lane_steps));
}

#if defined(__x86_64__)
// The wider sets, compiled for their own instruction sets and called only
// when the processor has them.
template <int rounds>
__attribute__((target("avx2"))) void blocks_avx2(shift_gen& g, int32_t* out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        lane_block<v8u, avx2_vectors, rounds>(g, out + i * (avx2_vectors * 8 * lane_steps));
}

template <int rounds>
__attribute__((target("avx512f"))) void blocks_avx512(shift_gen& g, int32_t* out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        lane_block<v16u, avx512_vectors, rounds>(g, out + i * (avx512_vectors * 16 * lane_steps));
}
#endif

void fast_blocks(isa set, shift_gen& g, int32_t* out, size_t blocks)
{
    const bool three = g.rounds == info_rounds;
    switch (set) {
    case isa::sse2:
        three ? blocks_sse2<info_rounds>(g, out, blocks) : blocks_sse2<noise_rounds>(g, out, blocks);
        break;
#if defined(__x86_64__)
    case isa::avx2:
        three ? blocks_avx2<info_rounds>(g, out, blocks) : blocks_avx2<noise_rounds>(g, out, blocks);
        break;
    case isa::avx512:
        three ? blocks_avx512<info_rounds>(g, out, blocks)
              : blocks_avx512<noise_rounds>(g, out, blocks);
        break;
#else
    case isa::avx2:
    case isa::avx512:
#endif
    case isa::plain:
        break;
    }
}

// Flags of the ten-bit draws: t = digit_swap[a AND m] computed as the 5-bit
// halves of a AND m exchanged (swap_halves); ok when t <= 999, nz when t AND
// low != 0.  Each form fills words 64 steps at a time from `words` steps of a.
void flags_plain(const int32_t* a, int words, uint32_t m, uint32_t low, uint64_t* ok, uint64_t* nz)
{
    for (int c = 0; c < words; ++c) {
        uint64_t o = 0, z = 0;
        for (int s = 0; s < 64; ++s) {
            const uint32_t t = static_cast<uint32_t>(swap_halves(a[64 * c + s] & static_cast<int32_t>(m)));
            o |= static_cast<uint64_t>(t <= 999) << s;
            z |= static_cast<uint64_t>((t & low) != 0) << s;
        }
        ok[c] = o;
        nz[c] = z;
    }
}

#if defined(__x86_64__)
void flags_sse2(const int32_t* a, int words, uint32_t m, uint32_t low, uint64_t* ok, uint64_t* nz)
{
    const __m128i vm = _mm_set1_epi32(static_cast<int>(m)), v31 = _mm_set1_epi32(31);
    const __m128i vlow = _mm_set1_epi32(static_cast<int>(low)), v999 = _mm_set1_epi32(999);
    const __m128i zero = _mm_setzero_si128();
    for (int c = 0; c < words; ++c) {
        uint64_t o = 0, z = 0;
        for (int s = 0; s < 64; s += 4) {
            const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 64 * c + s)), vm);
            const __m128i t = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(y, v31), 5), _mm_srli_epi32(y, 5));
            const int big = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(t, v999)));
            const int zero_low = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(t, vlow), zero)));
            o |= static_cast<uint64_t>(~big & 15) << s;
            z |= static_cast<uint64_t>(~zero_low & 15) << s;
        }
        ok[c] = o;
        nz[c] = z;
    }
}

__attribute__((target("avx2"))) void flags_avx2(const int32_t* a, int words, uint32_t m, uint32_t low,
                                                 uint64_t* ok, uint64_t* nz)
{
    const __m256i vm = _mm256_set1_epi32(static_cast<int>(m)), v31 = _mm256_set1_epi32(31);
    const __m256i vlow = _mm256_set1_epi32(static_cast<int>(low)), v999 = _mm256_set1_epi32(999);
    const __m256i zero = _mm256_setzero_si256();
    for (int c = 0; c < words; ++c) {
        uint64_t o = 0, z = 0;
        for (int s = 0; s < 64; s += 8) {
            const __m256i y =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 64 * c + s)), vm);
            const __m256i t =
                _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(y, v31), 5), _mm256_srli_epi32(y, 5));
            const int big = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(t, v999)));
            const int zero_low =
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(t, vlow), zero)));
            o |= static_cast<uint64_t>(~big & 255) << s;
            z |= static_cast<uint64_t>(~zero_low & 255) << s;
        }
        ok[c] = o;
        nz[c] = z;
    }
}

__attribute__((target("avx512f"))) void flags_avx512(const int32_t* a, int words, uint32_t m, uint32_t low,
                                                      uint64_t* ok, uint64_t* nz)
{
    const __m512i vlow = _mm512_set1_epi32(static_cast<int>(low)), v999 = _mm512_set1_epi32(999);
    for (int c = 0; c < words; ++c) {
        uint64_t o = 0, z = 0;
        for (int s = 0; s < 64; s += 16) {
            v16u y;
            std::memcpy(&y, a + 64 * c + s, sizeof y);
            y &= m;
            const v16u swapped = ((y & 31u) << 5) | (y >> 5);
            __m512i t;
            std::memcpy(&t, &swapped, sizeof t);
            o |= static_cast<uint64_t>(_mm512_cmple_epu32_mask(t, v999)) << s;
            z |= static_cast<uint64_t>(_mm512_test_epi32_mask(t, vlow)) << s;
        }
        ok[c] = o;
        nz[c] = z;
    }
}
#endif

} // namespace

void gen_fill_plain(shift_gen& g, int32_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        gen_step(g);
        out[i] = g.a;
    }
}

void gen_fill_isa(isa set, shift_gen& g, int32_t* out, size_t count)
{
    if (set == isa::plain || !isa_usable(set) || !fast_shape(g)) {
        gen_fill_plain(g, out, count);
        return;
    }
    if (count > 0 && !normal_state(g)) {
        // One step with the usual masks brings any seed into the normal range.
        gen_fill_plain(g, out, 1);
        ++out;
        --count;
    }
    const size_t block = gen_block(set);
    const size_t blocks = count / block;
    fast_blocks(set, g, out, blocks);
    gen_fill_plain(g, out + blocks * block, count - blocks * block);
}

void gen_fill(shift_gen& g, int32_t* out, size_t count)
{
    gen_fill_isa(gen_fill_set(), g, out, count);
}

isa gen_fill_set()
{
    const isa best = isa_best();
    return best == isa::plain && isa_usable(isa::sse2) ? isa::sse2 : best;
}

size_t gen_block(isa set)
{
    switch (set) {
    case isa::plain: return 1;
    case isa::sse2: return sse2_vectors * 4 * lane_steps;
    case isa::avx2: return avx2_vectors * 8 * lane_steps;
    case isa::avx512: return avx512_vectors * 16 * lane_steps;
    }
    return 1;
}

void draws_start(gen_draws& d, const shift_gen& g)
{
    d.base = g;
    d.next = g;
    d.pos = 0;
    d.fill = 0;
}

void draws_refill(gen_draws& d)
{
    d.base = d.next;
    gen_fill(d.next, d.a, draws_block);
    d.pos = 0;
    d.fill = draws_block;
}

shift_gen draws_state(const gen_draws& d)
{
    if (d.pos == d.fill)
        return d.next;
    shift_gen g = d.base;
    for (int i = 0; i < d.pos; ++i)
        gen_step(g);
    return g;
}

void draws_form_flags(gen_draws& d, int32_t index_mask, int32_t low_mask)
{
    draws_form_flags_isa(gen_fill_set(), d, index_mask, low_mask);
}

void draws_form_flags_isa(isa set, gen_draws& d, int32_t index_mask, int32_t low_mask)
{
    const uint32_t m = static_cast<uint32_t>(index_mask) & 1023u;
    const uint32_t low = static_cast<uint32_t>(low_mask);
    const int words = d.fill / 64;
    switch (isa_usable(set) ? set : isa::plain) {
#if defined(__x86_64__)
    case isa::avx512:
        flags_avx512(d.a, words, m, low, d.milli_ok, d.low_nz);
        break;
    case isa::avx2:
        flags_avx2(d.a, words, m, low, d.milli_ok, d.low_nz);
        break;
    case isa::sse2:
        flags_sse2(d.a, words, m, low, d.milli_ok, d.low_nz);
        break;
#endif
    default:
        flags_plain(d.a, words, m, low, d.milli_ok, d.low_nz);
        break;
    }
    d.flag_base = d.base;
    d.flag_index = index_mask;
    d.flag_low = low_mask;
    d.flags_set = true;
}

void draws_refill_flags(gen_draws& d, int32_t index_mask, int32_t low_mask)
{
    draws_refill(d);
    draws_form_flags(d, index_mask, low_mask);
}

} // namespace mtd

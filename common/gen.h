// Shift-register random generators shared by tilmar and bexlo.
//
// Two instances of one linear shift-register generator on two 32-bit words:
// the noise generator (6 rounds a step) drives the channel, the information
// generator (3 rounds a step) drives the information source.  The order of
// the draws is part of every program's behaviour.
#pragma once

#include <array>
#include <cstdint>

namespace mtd {

struct shift_gen {
    int32_t a = 0;                 // output word, read after a step
    int32_t b = 0;
    int32_t mask_a = 0x1FFFFF;     // 21 low bits
    int32_t mask_b = 0x7FFFFFFF;   // 31 low bits
    int rounds = 6;
};

constexpr int noise_rounds = 6;
constexpr int info_rounds = 3;
constexpr int32_t seed_b = 7799;
constexpr int32_t tenbit_mask = 1023;

// The two program-wide instances and the index mask of the table draws.
struct gen_pair {
    shift_gen noise_gen{0, 0, 0x1FFFFF, 0x7FFFFFFF, noise_rounds};
    shift_gen info_gen{0, 0, 0x1FFFFF, 0x7FFFFFFF, info_rounds};
    int32_t index_mask = tenbit_mask;
};

// One round: 32-bit wrap-around, arithmetic right shift.
inline void gen_round(shift_gen& g)
{
    const uint32_t t = static_cast<uint32_t>(g.a) ^ static_cast<uint32_t>(g.b);
    const int32_t new_a = g.b & g.mask_a;
    const uint32_t u = static_cast<uint32_t>(g.b >> 21) ^ (t << 10);
    g.a = new_a;
    g.b = static_cast<int32_t>(u) & g.mask_b;
}

// Advances g by its rounds; the new a is the output.
inline void gen_step(shift_gen& g)
{
    for (int r = 0; r < g.rounds; ++r)
        gen_round(g);
}

// digit_swap[k] = (k mod 32) * 32 + (k div 32): the 10-bit index with its
// 5-bit halves exchanged, built by transposing the identity as a 32 x 32 matrix.
constexpr std::array<int32_t, 1024> make_digit_swap()
{
    std::array<int32_t, 1024> t{};
    for (int k = 0; k < 1024; ++k)
        t[k] = k;
    for (int i = 0; i < 32; ++i)
        for (int j = i + 1; j < 32; ++j) {
            const int32_t x = t[32 * i + j];
            t[32 * i + j] = t[32 * j + i];
            t[32 * j + i] = x;
        }
    return t;
}

inline constexpr std::array<int32_t, 1024> digit_swap = make_digit_swap();

// digit_swap[y] computed, for 0 <= y <= 1023: the 5-bit halves of y exchanged.
constexpr int32_t swap_halves(int32_t y)
{
    return ((y & 31) << 5) | (y >> 5);
}

// One step of g, then the digit_swap entry at a AND index_mask (0..1023).
inline int32_t draw_tenbit(shift_gen& g, int32_t index_mask = tenbit_mask)
{
    gen_step(g);
    return digit_swap[static_cast<uint32_t>(g.a & index_mask) & 1023u];
}

// Ten-bit draws until one is at most 999: uniform over 0..999.
inline int32_t draw_milli(shift_gen& g, int32_t index_mask = tenbit_mask)
{
    int32_t v;
    do
        v = draw_tenbit(g, index_mask);
    while (v > 999);
    return v;
}

// Sets both masks of g and its state words.
inline void seed_gen(shift_gen& g, int32_t a, int32_t b)
{
    g.mask_a = 0x1FFFFF;
    g.mask_b = 0x7FFFFFFF;
    g.a = a;
    g.b = b;
}

} // namespace mtd

// Fast forms of the shift-register generator of common/gen.h.
//
// The generator's round is linear over GF(2) once the state is in its
// normal range (a below 2^21, b from 0 to 2^31 - 1, which every state is after
// one round with the usual masks).  The fast form splits a block of steps
// into lanes of consecutive steps, moves each lane to its start with a
// precomputed jump (the 52-bit state times a constant matrix, read from byte
// tables) and runs all lanes side by side in vector registers.  It gives
// exactly the words and the final state of the same number of `gen_step`
// calls.
//
// The vector width is chosen at run time by the instruction-set module
// (common/isa.h: the widest set the processor has, or the one asked for);
// every width gives the same words.
#pragma once

#include "common/gen.h"
#include "common/isa.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mtd {

// Reference form: count calls of gen_step(g); out[i] = the a of g after
// call i + 1.  g is left after the last call.
void gen_fill_plain(shift_gen& g, int32_t* out, size_t count);

// The same words and the same final g as gen_fill_plain, computed with the
// instruction set (common/isa.h) gen_fill_set gives.  Needs the usual masks and 3 or
// 6 rounds; any other generator is stepped by the reference form.  Whole
// blocks of steps go the fast way, a short tail and the first step from a
// seed outside the normal range go the plain way.
void gen_fill(shift_gen& g, int32_t* out, size_t count);

// gen_fill with a chosen instruction set (`plain`, or one that isa_usable
// refuses, steps by the reference form).
void gen_fill_isa(isa set, shift_gen& g, int32_t* out, size_t count);

// The set gen_fill uses: isa_best(), and at least sse2 where that is
// usable (the fast form's narrowest vectors), so that a request for plain
// still draws the fast way.
isa gen_fill_set();

// Steps per block of the fast form with the set (a tail shorter than a
// block is stepped plainly).
size_t gen_block(isa set);

// A buffered draw source: hands out the a words of successive steps of a
// generator, computed a block ahead with gen_fill.  draws_next, draws_tenbit
// and draws_milli give the same values as gen_step + a, draw_tenbit and
// draw_milli on the generator itself; draws_state gives the generator as it
// would be after the steps handed out.
constexpr int draws_block = 4096;   // a multiple of every set's block

struct gen_draws {
    shift_gen base;              // the generator before the current block
    shift_gen next;              // the generator after the current block
    int32_t a[draws_block] = {}; // a after each step of the current block
    int pos = 0;                 // steps of the block handed out
    int fill = 0;                // steps in the block

    // Flags of the ten-bit draws of the block, one bit a step (bit s & 63 of
    // word s >> 6; the last word stays 0), formed by draws_form_flags:
    uint64_t milli_ok[draws_block / 64 + 1] = {}; // the draw is at most 999
    uint64_t low_nz[draws_block / 64 + 1] = {};   // the draw AND flag_low is not 0
    shift_gen flag_base;         // base of the block they were formed for
    int32_t flag_index = 0;      // the index mask they were formed with
    int32_t flag_low = 0;
    bool flags_set = false;
};

// Takes over g: the next value handed out is the a after its next step.
void draws_start(gen_draws& d, const shift_gen& g);

// Computes the next block (called by draws_next when the block is used up).
void draws_refill(gen_draws& d);

// The generator after the steps handed out so far.
shift_gen draws_state(const gen_draws& d);

// Forms the flags of the current block for draws with index_mask and for
// the test of the draw AND low_mask.
void draws_form_flags(gen_draws& d, int32_t index_mask, int32_t low_mask);

// draws_form_flags with a chosen instruction set (any set gives the same
// flags; one that isa_usable refuses is formed the plain way).
void draws_form_flags_isa(isa set, gen_draws& d, int32_t index_mask, int32_t low_mask);

// draws_refill, then draws_form_flags.
void draws_refill_flags(gen_draws& d, int32_t index_mask, int32_t low_mask);

// Whether the flags stand for the current block, index_mask and low_mask
// (draws_refill alone leaves them behind).
inline bool draws_flags_ready(const gen_draws& d, int32_t index_mask, int32_t low_mask)
{
    return d.flags_set && d.fill > 0 && d.flag_index == index_mask && d.flag_low == low_mask &&
           d.flag_base.a == d.base.a && d.flag_base.b == d.base.b &&
           d.flag_base.rounds == d.base.rounds && d.flag_base.mask_a == d.base.mask_a &&
           d.flag_base.mask_b == d.base.mask_b;
}

// Forms the flags for index_mask and low_mask unless they already stand for
// the current block (or the block is empty).
inline void draws_keep_flags(gen_draws& d, int32_t index_mask, int32_t low_mask)
{
    if (d.fill > 0 && !draws_flags_ready(d, index_mask, low_mask))
        draws_form_flags(d, index_mask, low_mask);
}

// Bits pos .. pos + 56 of a flag table (bit k of the result: step pos + k;
// bits 57 .. 63 are 0), for 0 <= pos < draws_block; bits past the block's
// end read as 0 or as the next word's bits, which the caller does not use.
inline uint64_t draws_flag_window(const uint64_t* bits, int pos)
{
    constexpr uint64_t low57 = (uint64_t{1} << 57) - 1;
    if constexpr (std::endian::native == std::endian::little) {
        // the bytes of the table are in step order: one load
        uint64_t w;
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(bits) + (pos >> 3), sizeof w);
        return (w >> (pos & 7)) & low57;
    } else {
        const int i = pos >> 6, s = pos & 63;
        return ((bits[i] >> s) | ((bits[i + 1] << 1) << (63 - s))) & low57;
    }
}

// The a after the next step.
inline int32_t draws_next(gen_draws& d)
{
    if (d.pos == d.fill)
        draws_refill(d);
    return d.a[d.pos++];
}

// As draw_tenbit: the digit_swap entry at the next a AND index_mask.
inline int32_t draws_tenbit(gen_draws& d, int32_t index_mask = tenbit_mask)
{
    return digit_swap[static_cast<uint32_t>(draws_next(d) & index_mask) & 1023u];
}

// As draw_milli: ten-bit draws until one is at most 999.
inline int32_t draws_milli(gen_draws& d, int32_t index_mask = tenbit_mask)
{
    int32_t v;
    do
        v = draws_tenbit(d, index_mask);
    while (v > 999);
    return v;
}

} // namespace mtd

// Word sources of the channel and the information source: the generator
// stepped one call at a time (reference form) or its buffered draws (fast
// form, with or without the flags of each block).  All hand out the same
// words in the same order.
#pragma once

#include "common/gen.h"
#include "common/gen_fast.h"

#include <cstdint>

namespace tilmar {

// gen_step on the generator itself, then its a.
struct plain_words {
    mtd::shift_gen& g;
    int32_t next()
    {
        mtd::gen_step(g);
        return g.a;
    }
};

// The next word of the buffered draws, the place in the block kept in a
// local while a stage draws and handed back at its end.
struct buffered_words {
    mtd::gen_draws& d;
    int pos;
    int fill;
    explicit buffered_words(mtd::gen_draws& draws) : d(draws), pos(draws.pos), fill(draws.fill) {}
    buffered_words(const buffered_words&) = delete;
    buffered_words& operator=(const buffered_words&) = delete;
    ~buffered_words() { d.pos = pos; }
    int32_t next()
    {
        if (pos == fill) {
            d.pos = pos;
            mtd::draws_refill(d);
            pos = d.pos;
            fill = d.fill;
        }
        return d.a[pos++];
    }
};

// Buffered draws whose blocks carry the flags of their ten-bit draws
// (draws_form_flags with index_mask and low_mask, also for a block already
// in hand): the words of buffered_words.
struct flagged_words {
    mtd::gen_draws& d;
    int pos;
    int fill;
    const int32_t index_mask;
    const int32_t low_mask;
    flagged_words(mtd::gen_draws& draws, int32_t index, int32_t low)
        : d(draws), pos(draws.pos), fill(draws.fill), index_mask(index), low_mask(low)
    {
        mtd::draws_keep_flags(d, index_mask, low_mask);
    }
    flagged_words(const flagged_words&) = delete;
    flagged_words& operator=(const flagged_words&) = delete;
    ~flagged_words() { d.pos = pos; }
    int32_t next()
    {
        if (pos == fill) {
            d.pos = pos;
            mtd::draws_refill_flags(d, index_mask, low_mask);
            pos = d.pos;
            fill = d.fill;
        }
        return d.a[pos++];
    }
};

// As draw_tenbit: the digit_swap entry at the next word AND index_mask.
template <class W>
inline int32_t tenbit(W& w, int32_t index_mask)
{
    return mtd::digit_swap[static_cast<uint32_t>(w.next() & index_mask) & 1023u];
}

// As draw_milli: ten-bit draws until one is at most 999.
template <class W>
inline int32_t milli(W& w, int32_t index_mask)
{
    int32_t v;
    do
        v = tenbit(w, index_mask);
    while (v > 999);
    return v;
}

} // namespace tilmar

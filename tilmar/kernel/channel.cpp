// Channel: additive error events on information and check symbols, drawn
// from the noise generator in a fixed order whatever the switches are.
#include "tilmar/kernel/channel.h"
#include "tilmar/kernel/words.h"

#include <array>

namespace tilmar {

namespace {

struct error_draw {
    int32_t d3;
    int32_t r;
};

// Three decimal digit groups d1, d2, d3; r = low 26 bits of d1 d2 d3, never 0.
template <class W>
inline error_draw draw_error_value(W& w, int32_t index_mask)
{
    for (;;) {
        const int32_t d1 = milli(w, index_mask);
        w.next();
        const int32_t d2 = milli(w, index_mask);
        const int32_t d3 = milli(w, index_mask);
        const int32_t r = (d1 * 1000000 + d2 * 1000 + d3) & 0x3FFFFFF;
        if (r != 0)
            return {d3, r};
    }
}

// The error events of one step, noise words from w.
template <class W>
channel_events channel_with(window_state& win, const run_plan& plan, int32_t index_mask, W& w)
{
    const int32_t t = win.t;
    const int32_t nnpp = plan.nnpp;
    const bool in_symbol = plan.in_symbol;

    int32_t* recv = win.recv_sym[t];
    int32_t* diff = win.diff_reg[t];
    int32_t* sy = win.synd[t];
    const int32_t* info = win.info_sym[t];
    const int32_t nq = plan.nq, qmask = plan.qmask;
    int32_t info_events = 0, check_events = 0;

    for (int i = 0; i < plan.nk; ++i) {
        int32_t e;
        do
            e = draw_error_value(w, index_mask).r & qmask;
        while (e == 0);
        recv[i] = info[i];
        diff[i] = 0;
        w.next();
        w.next();
        const int32_t v = tenbit(w, index_mask);
        if (v < nnpp) {
            if (in_symbol) // unsigned: NQ = 2^30 can pass 2^31 before the mask
                recv[i] = static_cast<int32_t>((static_cast<uint32_t>(recv[i]) + static_cast<uint32_t>(nq) +
                                                static_cast<uint32_t>(e)) & static_cast<uint32_t>(qmask));
            else
                diff[i] = e;
            info_events += 1;
        }
    }

    for (int j = 0; j < plan.nr; ++j) {
        const error_draw x = draw_error_value(w, index_mask);
        const int32_t v = plan.check_noise ? x.d3 : 988;
        if (v < nnpp) {
            // reduced modulo NQ at syndrome formation
            sy[j] = static_cast<int32_t>((static_cast<uint32_t>(sy[j]) + static_cast<uint32_t>(nq) +
                                          static_cast<uint32_t>(x.r)) & 0x7FFFFFFFu);
            check_events += 1;
        }
    }
    return {info_events, check_events};
}

// ---- fast form: the same words read straight from the buffered block

// Tries of an information symbol's error value that a window of 57 flags
// shows when each takes its four words in a row: one every fourth word, the
// last one's event draw (two words after the try) still inside the window.
constexpr uint64_t try_places = 0x0001111111111111ull;
constexpr int try_span = 52;

inline int32_t value_of(int32_t d1, int32_t d2, int32_t d3)
{
    // (in unsigned arithmetic: a try is formed before it is known to be
    // clean, and a rejected group's mark is negative)
    return static_cast<int32_t>((static_cast<uint32_t>(d1) * 1000000u + static_cast<uint32_t>(d2) * 1000u +
                                 static_cast<uint32_t>(d3)) &
                                0x3FFFFFFu);
}

// digit_swap with the draws above 999 (rejected as digit groups) as a
// negative number: a try is clean when its three groups OR together are not
// negative.
constexpr std::array<int32_t, 1024> make_digit_or_rejected()
{
    std::array<int32_t, 1024> t = mtd::digit_swap;
    for (int32_t& x : t)
        if (x > 999)
            x = -(1 << 20);
    return t;
}

constexpr std::array<int32_t, 1024> digit_or_rejected = make_digit_or_rejected();

// Words of the current block, the place kept in locals while a stage draws
// (handed back to the draws at its end).  With `flagged`, every block
// carries the flags of its ten-bit draws (draws_form_flags with index_mask
// and low_mask).
template <bool flagged>
struct cursor {
    mtd::gen_draws& d;
    const int32_t index_mask;
    const int32_t low_mask;
    int pos;
    int fill;
};

// One try of an error value word by word (r may be 0): the rare tries with
// a rejected digit group, and those near the end of a block.  Returns the
// try and the place after it.
struct word_try {
    int32_t d3, r;
    int pos, fill;
};

template <class W>
word_try try_with(W& w, int32_t index_mask)
{
    const int32_t d1 = milli(w, index_mask);
    w.next();
    const int32_t d2 = milli(w, index_mask);
    const int32_t d3 = milli(w, index_mask);
    return {d3, value_of(d1, d2, d3), w.pos, w.fill};
}

// Two words not used, then a ten-bit draw (returned in d3).
template <class W>
word_try event_with(W& w, int32_t index_mask)
{
    w.next();
    w.next();
    const int32_t v = tenbit(w, index_mask);
    return {v, 0, w.pos, w.fill};
}

struct read_try {
    template <class W>
    word_try operator()(W& w, int32_t index_mask) const { return try_with(w, index_mask); }
};
struct read_event {
    template <class W>
    word_try operator()(W& w, int32_t index_mask) const { return event_with(w, index_mask); }
};

// Read (read_try or read_event) word by word from place pos of d's block
// on, refilling the block (with its flags when flagged) where it ends; out
// of line, as these are the rare ways.
template <bool flagged, class Read>
__attribute__((noinline)) word_try read_words(mtd::gen_draws& d, int pos, int32_t index_mask, int32_t low_mask)
{
    d.pos = pos;
    if constexpr (flagged) {
        flagged_words w(d, index_mask, low_mask);
        return Read{}(w, index_mask);
    } else {
        buffered_words w(d);
        return Read{}(w, index_mask);
    }
}

template <bool flagged>
inline word_try try_words(cursor<flagged>& c)
{
    const word_try x = read_words<flagged, read_try>(c.d, c.pos, c.index_mask, c.low_mask);
    c.pos = x.pos;
    c.fill = x.fill;
    return x;
}

struct info_error {
    int32_t e;
    int32_t v;
};

// After a try with e != 0 drawn word by word: the event draw.
template <bool flagged>
inline info_error info_tail_words(cursor<flagged>& c, int32_t e)
{
    const word_try y = read_words<flagged, read_event>(c.d, c.pos, c.index_mask, c.low_mask);
    c.pos = y.pos;
    c.fill = y.fill;
    return {e, y.d3};
}

// One try read from the block, rejections included, from pos on: false
// when it would run past the block's end (nothing is taken then).  On
// success pos is the place after the try.
inline bool try_in_block(const int32_t* a, uint32_t m, int fill, int& pos, int32_t& d3, int32_t& r)
{
    const int32_t* sw = mtd::digit_swap.data();
    int q = pos;
    int32_t d[3];
    for (int k = 0; k < 3; ++k) {
        if (k == 1) {
            if (q >= fill)
                return false;
            ++q; // the word after d1, not used
        }
        int32_t v;
        do {
            if (q >= fill)
                return false;
            v = sw[static_cast<uint32_t>(a[q++]) & m];
        } while (v > 999);
        d[k] = v;
    }
    pos = q;
    d3 = d[2];
    r = value_of(d[0], d[1], d[2]);
    return true;
}

// try_in_block through the flags of the ten-bit draws (flagged cursors):
// the digit groups are the first draw at most 999 from pos on, the first
// from two words after it, the first after that; false (nothing taken)
// where the flags' window or the block ends first.
inline bool try_by_flags(const cursor<true>& c, int& pos, int32_t& d3, int32_t& r)
{
    if (pos + 60 > c.fill)
        return false;
    const uint64_t ok = mtd::draws_flag_window(c.d.milli_ok, pos);
    if (ok == 0)
        return false;
    const int o1 = __builtin_ctzll(ok);
    const uint64_t ok2 = (ok >> o1) >> 2;
    if (ok2 == 0)
        return false;
    const int o2 = o1 + 2 + __builtin_ctzll(ok2);
    const uint64_t ok3 = (ok >> o2) >> 1;
    if (ok3 == 0)
        return false;
    const int o3 = o2 + 1 + __builtin_ctzll(ok3);
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    const int32_t* a = c.d.a + pos;
    const int32_t* sw = mtd::digit_swap.data();
    d3 = sw[static_cast<uint32_t>(a[o3]) & m];
    r = value_of(sw[static_cast<uint32_t>(a[o1]) & m], sw[static_cast<uint32_t>(a[o2]) & m], d3);
    pos += o3 + 1;
    return true;
}

// A try from the block: through the flags where the cursor has them, else
// word by word within the block.
template <bool flagged>
inline bool try_from_block(const cursor<flagged>& c, uint32_t m, int& pos, int32_t& d3, int32_t& r)
{
    if constexpr (flagged)
        if (try_by_flags(c, pos, d3, r))
            return true;
    return try_in_block(c.d.a, m, c.fill, pos, d3, r);
}

// An information symbol's try that is not clean: from the block where it
// fits, else word by word.  Returns false when e = 0 (a new try follows).
template <bool flagged>
inline bool info_try_rest(cursor<flagged>& c, int32_t qmask, info_error& out)
{
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    int32_t d3, r;
    int q = c.pos;
    if (try_from_block(c, m, q, d3, r)) {
        const int32_t e = r & qmask; // r = 0 gives e = 0: a new try
        c.pos = q;
        if (e == 0)
            return false;
        if (q + 3 <= c.fill) {
            out = {e, mtd::digit_swap[static_cast<uint32_t>(c.d.a[q + 2]) & m]};
            c.pos = q + 3;
        } else {
            out = info_tail_words(c, e);
        }
        return true;
    }
    const word_try x = try_words(c);
    const int32_t e = x.r & qmask;
    if (e == 0)
        return false;
    out = info_tail_words(c, e);
    return true;
}

// The error value e (never 0) and the event draw v of an information
// symbol, through the flags.  A try is clean when its three digit groups
// are its words 0, 2 and 3 (no rejection).  Where qmask is below 8, e is the
// third digit group AND qmask (1000 is a multiple of 8), so the low-mask
// flag of word 3 tells whether e is 0: the first clean try with e != 0 is
// found from the flags without stepping through the tries before it.  e is
// computed and checked in every case; any try that is not clean is drawn word
// by word.
__attribute__((always_inline)) inline info_error info_error_flagged(cursor<true>& c, int32_t qmask)
{
    const int32_t m = c.index_mask & 1023;
    const bool hint = qmask >= 0 && qmask <= 7;
    for (;;) {
        if (c.pos + try_span + 3 <= c.fill) { // the words of every try in the window
            const uint64_t ok = mtd::draws_flag_window(c.d.milli_ok, c.pos);
            const uint64_t nz = hint ? mtd::draws_flag_window(c.d.low_nz, c.pos) : ~uint64_t{0};
            const uint64_t clean = ok & (ok >> 2) & (ok >> 3) & try_places;
            const uint64_t good = clean & (nz >> 3);
            const uint64_t stop = good | (try_places & ~clean);
            if (stop == 0) {
                // thirteen clean tries, each with e = 0
                c.pos += try_span;
                continue;
            }
            const int o = __builtin_ctzll(stop);
            c.pos += o;
            if ((good >> o) & 1) {
                const int32_t* a = c.d.a + c.pos;
                const int32_t d3 = mtd::swap_halves(a[3] & m);
                const int32_t e =
                    hint ? d3 & qmask : value_of(mtd::swap_halves(a[0] & m), mtd::swap_halves(a[2] & m), d3) & qmask;
                if (e != 0) {
                    const int32_t v = mtd::swap_halves(a[6] & m);
                    c.pos += 7;
                    return {e, v};
                }
                c.pos += 4;
                continue;
            }
        }
        info_error x;
        if (info_try_rest(c, qmask, x))
            return x;
    }
}

// The three digit groups of the try at a, read straight from its words
// a[0], a[2] and a[3] (a[1] is the step between them) with index mask m;
// false when one of them is rejected (above 999: its group then reads
// negative).
inline bool clean_try(const int32_t* a, uint32_t m, int32_t& d1, int32_t& d2, int32_t& d3)
{
    d1 = digit_or_rejected[static_cast<uint32_t>(a[0]) & m];
    d2 = digit_or_rejected[static_cast<uint32_t>(a[2]) & m];
    d3 = digit_or_rejected[static_cast<uint32_t>(a[3]) & m];
    return (d1 | d2 | d3) >= 0;
}

// The same without flags, a try at a time, each clean try read straight
// from its words: for e rarely 0.
template <bool flagged>
__attribute__((always_inline)) inline info_error info_error_straight(cursor<flagged>& c, int32_t qmask)
{
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    for (;;) {
        if (c.pos + 7 <= c.fill) {
            const int32_t* a = c.d.a + c.pos;
            int32_t t0, t2, t3;
            if (clean_try(a, m, t0, t2, t3)) {
                const int32_t e = value_of(t0, t2, t3) & qmask;
                if (e != 0) {
                    const int32_t v = mtd::digit_swap[static_cast<uint32_t>(a[6]) & m];
                    c.pos += 7;
                    return {e, v};
                }
                c.pos += 4;
                continue;
            }
        }
        info_error x;
        if (info_try_rest(c, qmask, x))
            return x;
    }
}

// An information symbol's error value and draw: through the flags where the
// cursor has them, else a try at a time.
template <bool flagged>
__attribute__((always_inline)) inline info_error info_error_fast(cursor<flagged>& c, int32_t qmask)
{
    if constexpr (flagged)
        return info_error_flagged(c, qmask);
    else
        return info_error_straight(c, qmask);
}

// The error value r (never 0) of a check symbol and its third digit group.
template <bool flagged>
__attribute__((always_inline)) inline error_draw check_error_fast(cursor<flagged>& c)
{
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    for (;;) {
        if (c.pos + 4 <= c.fill) {
            const int32_t* a = c.d.a + c.pos;
            int32_t t0, t2, t3;
            if (clean_try(a, m, t0, t2, t3)) {
                const int32_t r = value_of(t0, t2, t3);
                c.pos += 4;
                if (r != 0)
                    return {t3, r};
                continue;
            }
        }
        int32_t d3, r;
        int q = c.pos;
        if (try_from_block(c, m, q, d3, r)) {
            c.pos = q;
        } else {
            const word_try x = try_words(c);
            d3 = x.d3;
            r = x.r;
        }
        if (r != 0)
            return {d3, r};
    }
}

// The error events of one step from the cursor's words.
template <bool flagged>
channel_events channel_from(window_state& win, const run_plan& plan, cursor<flagged>& c)
{
    const int32_t t = win.t;
    const int32_t nnpp = plan.nnpp;
    const int32_t in_symbol = plan.in_symbol;
    int32_t* recv = win.recv_sym[t];
    int32_t* diff = win.diff_reg[t];
    int32_t* sy = win.synd[t];
    const int32_t* info = win.info_sym[t];
    const int32_t nq = plan.nq, qmask = plan.qmask;
    int32_t info_events = 0, check_events = 0;

    for (int i = 0; i < plan.nk; ++i) {
        const info_error x = info_error_fast(c, qmask);
        // without branches: events come at random
        const int32_t event = x.v < nnpp;
        const int32_t sent = info[i];
        const int32_t changed = static_cast<int32_t>(
            (static_cast<uint32_t>(sent) + static_cast<uint32_t>(nq) + static_cast<uint32_t>(x.e)) &
            static_cast<uint32_t>(qmask));
        recv[i] = sent ^ ((changed ^ sent) & -(event & in_symbol));
        diff[i] = x.e & -(event & !in_symbol);
        info_events += event;
    }

    const bool check_noise = plan.check_noise;
    for (int j = 0; j < plan.nr; ++j) {
        const error_draw x = check_error_fast(c);
        const int32_t event = (check_noise ? x.d3 : 988) < nnpp;
        const uint32_t old = static_cast<uint32_t>(sy[j]);
        const uint32_t sum = (old + static_cast<uint32_t>(nq) + static_cast<uint32_t>(x.r)) & 0x7FFFFFFFu;
        sy[j] = static_cast<int32_t>(old ^ ((sum ^ old) & (0u - static_cast<uint32_t>(event))));
        check_events += event;
    }
    return {info_events, check_events};
}

// The places of the three digit groups of the try at place o of a flag
// window `ok` (bit x: the draw at x is at most 999; at most 57 bits): the
// first draw at most 999 from o, from two after it, and from one after that;
// `third` 64 or more where the window ends first.
struct group_places {
    int first, second, third;
};

inline group_places groups_at(uint64_t ok, int o)
{
    const uint64_t t1 = ok >> o;
    if (t1 == 0)
        return {0, 0, 64};
    const int o1 = o + __builtin_ctzll(t1);
    const uint64_t t2 = o1 + 2 <= 56 ? ok >> (o1 + 2) : 0;
    if (t2 == 0)
        return {0, 0, 64};
    const int o2 = o1 + 2 + __builtin_ctzll(t2);
    const uint64_t t3 = o2 + 1 <= 56 ? ok >> (o2 + 1) : 0;
    return {o1, o2, t3 == 0 ? 64 : o2 + 1 + __builtin_ctzll(t3)};
}

// The bound of a check symbol's event: its third digit group below it
// (without check noise the reference compares 988, always or never).
inline int32_t check_cut_of(const run_plan& plan)
{
    return plan.check_noise ? plan.nnpp : (988 < plan.nnpp ? 1024 : 0);
}

// The parses' rare ways, out of line (the loops keep their registers): a
// check symbol, and an information symbol of NQ = 2, from place pos on
// through the cursor (pos and the block's end fill follow it).
template <bool flagged>
__attribute__((noinline)) error_draw check_through(cursor<flagged>& c, int& pos, int& fill)
{
    c.pos = pos;
    const error_draw y = check_error_fast(c);
    pos = c.pos;
    fill = c.fill;
    return y;
}

__attribute__((noinline)) info_error info_through(cursor<true>& c, int& pos, int& fill)
{
    c.pos = pos;
    const info_error y = info_error_flagged(c, 1);
    pos = c.pos;
    fill = c.fill;
    return y;
}

// A check symbol's event byte (0x80 + the low seven bits of its error value
// `low`, or 0 without an event), counted.
inline void put_check(uint8_t*& check_ev, int32_t& events, bool event, int32_t low)
{
    *check_ev++ = static_cast<uint8_t>((0x80 | (low & 0x7F)) & -static_cast<int32_t>(event));
    events += event;
}

// The events of `steps` steps from the cursor's words, as bytes (the error
// value of an information event, 0 for none; 0x80 + the error value's low
// seven bits for a check event, 0 for none), for NQ = 2 through the flags,
// nk = NK and nr = NR where they are not 0, the place in the block and its
// end in locals.  With NQ = 2 an information symbol's error value is 1 (its
// third digit group is odd: 1000 and 10^6 are even), and a check symbol's
// error value is odd exactly when its third digit group is: an information
// symbol takes its first clean try whose third group is odd, found from
// one pair of flag windows, a check symbol its first try whose value is
// not 0.  A try with a rejected digit group is read from the flags in
// place; the block's last words go through the cursor.
template <int NK, int NR>
__attribute__((noinline)) channel_events parse_binary(const run_plan& plan, cursor<true>& c, int32_t steps,
                                                      uint8_t* info_ev, uint8_t* check_ev)
{
    const int32_t nnpp = plan.nnpp;
    const int32_t check_cut = check_cut_of(plan);
    const int nk = NK > 0 ? NK : plan.nk, nr = NR > 0 ? NR : plan.nr;
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    const int32_t* const a = c.d.a;
    const uint64_t* const okb = c.d.milli_ok;
    const uint64_t* const oddb = c.d.low_nz;
    const int32_t* const sw = mtd::digit_swap.data();
    int pos = c.pos, fill = c.fill;
    int32_t info_events = 0, check_events = 0;
    for (int32_t x = 0; x < steps; ++x) {
        for (int i = 0; i < nk; ++i) {
            int32_t v = 0;
            for (;;) {
                if (__builtin_expect(pos + try_span + 3 > fill, 0)) {
                    v = info_through(c, pos, fill).v;
                    break;
                }
                const uint64_t ok = mtd::draws_flag_window(okb, pos);
                const uint64_t odd = mtd::draws_flag_window(oddb, pos);
                const uint64_t clean = ok & (ok >> 2) & (ok >> 3) & try_places;
                const uint64_t good = clean & (odd >> 3);
                const int o = __builtin_ctzll(good | (try_places & ~clean) | (uint64_t{1} << 63));
                if (__builtin_expect((good >> o) & 1, 1)) {
                    v = sw[static_cast<uint32_t>(a[pos + o + 6]) & m];
                    pos += o + 7;
                    break;
                }
                if (o == 63) { // thirteen clean tries, each with e = 0
                    pos += try_span;
                    continue;
                }
                // the try at o has a rejected digit group: its groups from
                // the flags, the first draw at most 999 from o, from two
                // after it and from one after that
                const int o3 = groups_at(ok, o).third;
                if (o3 + 3 > try_span + 2) { // (its event draw past the window)
                    v = info_through(c, pos, fill).v;
                    break;
                }
                if ((odd >> o3) & 1) {
                    v = sw[static_cast<uint32_t>(a[pos + o3 + 3]) & m];
                    pos += o3 + 4;
                    break;
                }
                pos += o3 + 1; // e = 0: the next try
            }
            const int32_t event = v < nnpp;
            *info_ev++ = static_cast<uint8_t>(event);
            info_events += event;
        }
        for (int j = 0; j < nr; ++j) {
            int32_t d3;
            bool done = false;
            if (__builtin_expect(pos + 4 <= fill, 1)) {
                int32_t t0, t2;
                const bool clean = clean_try(a + pos, m, t0, t2, d3);
                if (__builtin_expect(clean & (value_of(t0, t2, d3) != 0), 1)) {
                    pos += 4;
                    done = true;
                }
            }
            if (!done && pos + try_span + 3 <= fill) {
                // a rejected digit group: the groups from the flags
                const group_places g = groups_at(mtd::draws_flag_window(okb, pos), 0);
                if (g.third <= try_span + 2) {
                    d3 = sw[static_cast<uint32_t>(a[pos + g.third]) & m];
                    if (value_of(sw[static_cast<uint32_t>(a[pos + g.first]) & m],
                                 sw[static_cast<uint32_t>(a[pos + g.second]) & m], d3) != 0) {
                        pos += g.third + 1;
                        done = true;
                    }
                }
            }
            if (!done)
                d3 = check_through(c, pos, fill).d3;
            put_check(check_ev, check_events, d3 < check_cut, d3 & 1);
        }
    }
    c.pos = pos;
    return {info_events, check_events};
}

// The same without flags (NQ above 2), nk = NK and nr = NR where they are
// not 0: the place in the block and the block's end in locals (the byte
// stores could alias the cursor's fields), each clean try read straight
// from its words and taken or passed over by one test; the rest (tries
// with a rejected digit group, the block's last words) through the cursor.
template <int NK, int NR>
__attribute__((noinline)) channel_events parse_straight(const run_plan& plan, cursor<false>& c, int32_t steps,
                                                        uint8_t* info_ev, uint8_t* check_ev)
{
    const int32_t nnpp = plan.nnpp;
    const int32_t qmask = plan.qmask;
    const int32_t check_cut = check_cut_of(plan);
    const int nk = NK > 0 ? NK : plan.nk, nr = NR > 0 ? NR : plan.nr;
    const uint32_t m = static_cast<uint32_t>(c.index_mask) & 1023u;
    const int32_t* const a = c.d.a;
    const int32_t* const sw = mtd::digit_swap.data();
    int pos = c.pos, fill = c.fill;
    int32_t info_events = 0, check_events = 0;
    for (int32_t x = 0; x < steps; ++x) {
        for (int i = 0; i < nk; ++i) {
            int32_t e, v;
            for (;;) {
                if (__builtin_expect(pos + 7 <= fill, 1)) {
                    const int32_t* w = a + pos;
                    int32_t t0, t2, t3;
                    const bool clean = clean_try(w, m, t0, t2, t3);
                    e = value_of(t0, t2, t3) & qmask;
                    if (__builtin_expect(clean & (e != 0), 1)) {
                        v = sw[static_cast<uint32_t>(w[6]) & m];
                        pos += 7;
                        break;
                    }
                    if (clean) { // e = 0: the next try
                        pos += 4;
                        continue;
                    }
                }
                c.pos = pos;
                info_error y;
                const bool taken = info_try_rest(c, qmask, y);
                pos = c.pos;
                fill = c.fill;
                if (taken) {
                    e = y.e;
                    v = y.v;
                    break;
                }
            }
            const int32_t event = v < nnpp;
            *info_ev++ = static_cast<uint8_t>(e & -event);
            info_events += event;
        }
        for (int j = 0; j < nr; ++j) {
            int32_t d3, r;
            bool done = false;
            if (__builtin_expect(pos + 4 <= fill, 1)) {
                int32_t t0, t2;
                const bool clean = clean_try(a + pos, m, t0, t2, d3);
                r = value_of(t0, t2, d3);
                if (__builtin_expect(clean & (r != 0), 1)) {
                    pos += 4;
                    done = true;
                }
            }
            if (!done) {
                const error_draw y = check_through(c, pos, fill);
                d3 = y.d3;
                r = y.r;
            }
            put_check(check_ev, check_events, d3 < check_cut, r & qmask);
        }
    }
    c.pos = pos;
    return {info_events, check_events};
}

} // namespace

channel_events channel(window_state& win, const run_plan& plan, mtd::shift_gen& noise_gen, int32_t index_mask)
{
    plain_words w{noise_gen};
    return channel_with(win, plan, index_mask, w);
}

channel_events channel_fast(window_state& win, const run_plan& plan, noise_state& noise, int32_t index_mask)
{
    mtd::gen_draws& d = noise.noise_draws;
    const int32_t qmask = plan.qmask;
    if (qmask == 1) {
        // NQ = 2: e = 0 in half the tries, found through the flags
        mtd::draws_keep_flags(d, index_mask, qmask);
        cursor<true> c{d, index_mask, qmask, d.pos, d.fill};
        const channel_events e = channel_from(win, plan, c);
        d.pos = c.pos;
        return e;
    }
    cursor<false> c{d, index_mask, 0, d.pos, d.fill};
    const channel_events e = channel_from(win, plan, c);
    d.pos = c.pos;
    return e;
}

channel_events channel_parse_steps(const run_plan& plan, noise_state& noise, int32_t index_mask, int32_t steps,
                                   uint8_t* info_ev, uint8_t* check_ev)
{
    mtd::gen_draws& d = noise.noise_draws;
    const int32_t qmask = plan.qmask;
    if (qmask == 1) {
        // NQ = 2: e is 0 in half the tries, and whether it is shows in the
        // flags (the third digit group AND qmask).  (Up to NQ = 8 the flags
        // could tell it too; but there e is rarely 0, and the tries read a
        // try at a time cost less than forming the flags: 27 against 22 ns
        // a step on the NQ = 8 workload.)
        mtd::draws_keep_flags(d, index_mask, qmask);
        cursor<true> c{d, index_mask, qmask, d.pos, d.fill};
        const channel_events e = plan.nk == 1 && plan.nr == 1 ? parse_binary<1, 1>(plan, c, steps, info_ev, check_ev)
                                                               : parse_binary<0, 0>(plan, c, steps, info_ev, check_ev);
        d.pos = c.pos;
        return e;
    }
    cursor<false> c{d, index_mask, 0, d.pos, d.fill};
    const channel_events e = plan.nk == 2 && plan.nr == 1 ? parse_straight<2, 1>(plan, c, steps, info_ev, check_ev)
                                                           : parse_straight<0, 0>(plan, c, steps, info_ev, check_ev);
    d.pos = c.pos;
    return e;
}

} // namespace tilmar

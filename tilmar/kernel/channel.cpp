// Channel: additive error events on information and check symbols, drawn
// from the noise generator in a fixed order whatever the switches are.
#include "tilmar/kernel/kernel.h"
#include "tilmar/kernel/words.h"
#include "tilmar/program.h"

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
void channel_with(program& g, W& w)
{
    kernel_state& k = g.k;
    const int32_t index_mask = g.gens.index_mask;
    const int32_t t = k.t;
    const int32_t nnpp = g.p.nnpp;
    const bool in_symbol = g.p.nopt == 1;

    int32_t* recv = k.recv_sym[t];
    int32_t* diff = k.diff_reg[t];
    int32_t* sy = k.synd[t];
    const int32_t* info = k.info_sym[t];
    const int32_t nq = k.nq, qmask = k.qmask;
    int32_t info_events = 0, check_events = 0;

    for (int i = 0; i < k.nk; ++i) {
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
            if (in_symbol)
                recv[i] = (recv[i] + nq + e) & qmask;
            else
                diff[i] = e;
            info_events += 1;
        }
    }

    for (int j = 0; j < k.nr; ++j) {
        const error_draw x = draw_error_value(w, index_mask);
        const int32_t v = g.p.nabc == 0 ? 988 : x.d3;
        if (v < nnpp) {
            // reduced modulo NQ at syndrome formation
            sy[j] = static_cast<int32_t>((static_cast<uint32_t>(sy[j]) + static_cast<uint32_t>(nq) +
                                          static_cast<uint32_t>(x.r)) & 0x7FFFFFFFu);
            check_events += 1;
        }
    }
    k.mc4[1] += info_events;
    k.mc4[2] += check_events;
}

// ---- fast form: the same words read through the flags of their block

// Tries of an information symbol's error value that a window of 64 flags
// shows when each takes its four words in a row: one every fourth word, the
// last one's event draw (three words after it) still inside the window.
constexpr uint64_t try_places = 0x0001111111111111ull;
constexpr int try_span = 52;

inline int32_t value_of(int32_t d1, int32_t d2, int32_t d3)
{
    return (d1 * 1000000 + d2 * 1000 + d3) & 0x3FFFFFF;
}

// One try of an error value word by word (r may be 0): the rare tries with
// a rejected digit group, and those near the end of a block.
__attribute__((noinline)) error_draw try_words(flagged_words& w, int32_t index_mask)
{
    const int32_t d1 = milli(w, index_mask);
    w.next();
    const int32_t d2 = milli(w, index_mask);
    const int32_t d3 = milli(w, index_mask);
    return {d3, value_of(d1, d2, d3)};
}

struct info_error {
    int32_t e;
    int32_t v;
};

// The error value e (never 0) and the event draw v of an information
// symbol.  A try is clean when its three digit groups are its words 0, 2 and
// 3 (no rejection); the low-mask flag of word 3 tells, where it applies
// (hint), whether e is 0, so that the first clean try with e != 0 is found
// from the flags without stepping through the tries before it.  e is
// computed and checked in every case; any try that is not clean is drawn word
// by word.
inline info_error info_error_fast(flagged_words& w, int32_t index_mask, int32_t qmask, bool hint)
{
    const int32_t m = index_mask & 1023;
    for (;;) {
        if (w.pos + 64 <= w.fill) {
            const uint64_t ok = w.ok_window();
            const uint64_t nz = hint ? w.nz_window() : ~uint64_t{0};
            const uint64_t clean = ok & (ok >> 2) & (ok >> 3) & try_places;
            const uint64_t good = clean & (nz >> 3);
            const uint64_t stop = good | (try_places & ~clean);
            if (stop == 0) {
                // thirteen clean tries, each with e = 0
                w.pos += try_span;
                continue;
            }
            const int o = __builtin_ctzll(stop);
            w.pos += o;
            if ((good >> o) & 1) {
                const int32_t* a = w.d.a + w.pos;
                const int32_t d3 = swap_halves(a[3] & m);
                const int32_t e =
                    hint ? d3 & qmask : value_of(swap_halves(a[0] & m), swap_halves(a[2] & m), d3) & qmask;
                if (e != 0) {
                    const int32_t v = swap_halves(a[6] & m);
                    w.pos += 7;
                    return {e, v};
                }
                w.pos += 4;
                continue;
            }
        }
        const error_draw x = try_words(w, index_mask);
        const int32_t e = x.r & qmask; // r = 0 gives e = 0: a new try
        if (e != 0) {
            w.next();
            w.next();
            return {e, tenbit(w, index_mask)};
        }
    }
}

// The error value r (never 0) of a check symbol and its third digit group.
inline error_draw check_error_fast(flagged_words& w, int32_t index_mask)
{
    const int32_t m = index_mask & 1023;
    for (;;) {
        if (w.pos + 4 <= w.fill && (w.ok_window() & 0xD) == 0xD) {
            const int32_t* a = w.d.a + w.pos;
            const int32_t d3 = swap_halves(a[3] & m);
            const int32_t r = value_of(swap_halves(a[0] & m), swap_halves(a[2] & m), d3);
            w.pos += 4;
            if (r != 0)
                return {d3, r};
            continue;
        }
        const error_draw x = try_words(w, index_mask);
        if (x.r != 0)
            return x;
    }
}

} // namespace

void channel(program& g)
{
    plain_words w{g.gens.noise_gen};
    channel_with(g, w);
}

void channel_fast(program& g)
{
    kernel_state& k = g.k;
    const int32_t index_mask = g.gens.index_mask;
    const int32_t t = k.t;
    const int32_t nnpp = g.p.nnpp;
    const int32_t in_symbol = g.p.nopt == 1;

    int32_t* recv = k.recv_sym[t];
    int32_t* diff = k.diff_reg[t];
    int32_t* sy = k.synd[t];
    const int32_t* info = k.info_sym[t];
    const int32_t nq = k.nq, qmask = k.qmask;
    // Below 8, e = r AND qmask is the third digit group AND qmask (1000 is a
    // multiple of 8): the flags then show which tries give e = 0.
    const bool hint = qmask >= 0 && qmask <= 7;
    flagged_words w(k.noise_draws, index_mask, hint ? qmask : 0);
    int32_t info_events = 0, check_events = 0;

    for (int i = 0; i < k.nk; ++i) {
        const info_error x = info_error_fast(w, index_mask, qmask, hint);
        // without branches: an event is as likely as not to follow the last
        const int32_t event = x.v < nnpp;
        const int32_t sent = info[i];
        const int32_t changed = (sent + nq + x.e) & qmask;
        recv[i] = sent ^ ((changed ^ sent) & -(event & in_symbol));
        diff[i] = x.e & -(event & !in_symbol);
        info_events += event;
    }

    const bool check_noise = g.p.nabc != 0;
    for (int j = 0; j < k.nr; ++j) {
        const error_draw x = check_error_fast(w, index_mask);
        const int32_t event = (check_noise ? x.d3 : 988) < nnpp;
        const uint32_t old = static_cast<uint32_t>(sy[j]);
        const uint32_t sum = (old + static_cast<uint32_t>(nq) + static_cast<uint32_t>(x.r)) & 0x7FFFFFFFu;
        sy[j] = static_cast<int32_t>(old ^ ((sum ^ old) & (0u - static_cast<uint32_t>(event))));
        check_events += event;
    }
    k.mc4[1] += info_events;
    k.mc4[2] += check_events;
}

} // namespace tilmar

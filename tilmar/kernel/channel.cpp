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

} // namespace

void channel(program& g)
{
    plain_words w{g.gens.noise_gen};
    channel_with(g, w);
}

void channel_fast(program& g)
{
    buffered_words w{g.k.noise_draws};
    channel_with(g, w);
}

} // namespace tilmar

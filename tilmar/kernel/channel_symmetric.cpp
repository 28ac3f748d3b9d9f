// The symmetric channel, chosen by the command line instead of the standard
// one: every information and check symbol is in error with probability
// exactly nnpp/1000, its error value uniform over the NQ - 1 non-zero
// values.  Both are drawn by rejection from ten-bit draws of the noise
// generator, so they are exact as far as the generator's draws are uniform:
//   event: a three-digit draw (draw_milli, 0..999) below nnpp;
//   value: one ten-bit draw when NQ <= 1024, two (the first giving the low
//          ten bits) when NQ is larger, AND (NQ - 1); a new try when that is
//          0.  With NQ = 2 the value is 1 and takes no draw.
// Every symbol takes its event draw and then its value, whether the event
// happens or not, so the draws depend only on the generator (and NQ): a
// given kst errs at a threshold wherever it errs at every lower one.
// The standard channel's switches keep their meaning: nopt = 1 puts an
// information error into the received symbol, any other value into the
// difference register; nabc = 0 leaves the check symbols error-free.
// Every event changes its symbol, so mc4[1] and mc4[2] count changed symbols.
#include "tilmar/kernel/channel.h"
#include "tilmar/kernel/words.h"

namespace tilmar {

namespace {

// A value uniform over 1..NQ-1.
template <class W>
inline int32_t nonzero_value(W& w, int32_t index_mask, int32_t qmask)
{
    if (qmask == 1)
        return 1;
    const bool two_draws = qmask > 1023;
    for (;;) {
        int32_t x = tenbit(w, index_mask);
        if (two_draws)
            x |= tenbit(w, index_mask) << 10;
        const int32_t e = x & qmask;
        if (e != 0)
            return e;
    }
}

template <class W>
channel_events symmetric_with(window_state& win, const run_plan& plan, int32_t index_mask, W& w)
{
    const int32_t t = win.t;
    const int32_t nnpp = plan.nnpp;
    int32_t* recv = win.recv_sym[t];
    int32_t* diff = win.diff_reg[t];
    int32_t* sy = win.synd[t];
    const int32_t* info = win.info_sym[t];
    const uint32_t nq = static_cast<uint32_t>(plan.nq), qmask = static_cast<uint32_t>(plan.qmask);
    channel_events n;

    for (int i = 0; i < plan.nk; ++i) {
        const int32_t v = milli(w, index_mask);
        const int32_t e = nonzero_value(w, index_mask, plan.qmask);
        recv[i] = info[i];
        diff[i] = 0;
        if (v < nnpp) {
            if (plan.in_symbol)
                recv[i] = static_cast<int32_t>((static_cast<uint32_t>(info[i]) + nq + static_cast<uint32_t>(e)) & qmask);
            else
                diff[i] = e;
            n.info += 1;
        }
    }
    for (int j = 0; j < plan.nr; ++j) {
        const int32_t v = milli(w, index_mask);
        const int32_t e = nonzero_value(w, index_mask, plan.qmask);
        if (plan.check_noise && v < nnpp) {
            // reduced modulo NQ at syndrome formation, as the standard channel's
            sy[j] = static_cast<int32_t>((static_cast<uint32_t>(sy[j]) + nq + static_cast<uint32_t>(e)) & 0x7FFFFFFFu);
            n.check += 1;
        }
    }
    return n;
}

} // namespace

channel_events channel_symmetric(window_state& win, const run_plan& plan, mtd::shift_gen& noise_gen,
                                 int32_t index_mask)
{
    plain_words w{noise_gen};
    return symmetric_with(win, plan, index_mask, w);
}

channel_events channel_symmetric_fast(window_state& win, const run_plan& plan, noise_state& noise,
                                      int32_t index_mask)
{
    buffered_words w(noise.noise_draws);
    return symmetric_with(win, plan, index_mask, w);
}

} // namespace tilmar

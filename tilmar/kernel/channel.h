// The channel: additive error events on the information and check symbols
// of row t, drawn from the noise generator in a fixed order whatever the
// switches are; reference form (generator stepped call by call) and fast
// form (buffered draws read in place) side by side.
#pragma once

#include "common/gen.h"
#include "common/gen_fast.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

struct noise_state {
    mtd::gen_draws noise_draws; // fast form: buffered noise_gen steps
};

// Error events of one step (mc4[1] and mc4[2] count them).
struct channel_events {
    int32_t info = 0;
    int32_t check = 0;
};

// Fills recv_sym[t] and diff_reg[t] and adds the check errors to synd[t];
// ten-bit draws index with index_mask.
channel_events channel(window_state& win, const run_plan& plan, mtd::shift_gen& noise_gen, int32_t index_mask);
channel_events channel_fast(window_state& win, const run_plan& plan, noise_state& noise, int32_t index_mask);

// The events of `steps` steps ahead from the buffered draws (the words of
// channel_fast), without the symbols: info_ev[x * nk + i] the error value of
// information branch i at step x when it has an event, else 0 (NQ at most
// 256); check_ev[x * nr + j] 0x80 + the low seven bits of the error value
// when check branch j has an event, else 0.
channel_events channel_parse_steps(const run_plan& plan, noise_state& noise, int32_t index_mask, int32_t steps,
                                   uint8_t* info_ev, uint8_t* check_ev);

// The symmetric channel (run_plan::channel, channel_symmetric.cpp): every
// symbol in error with probability nnpp/1000, the error value uniform over
// 1..NQ-1; the same words in both forms.  The fast form reads the buffered
// draws a step at a time.
channel_events channel_symmetric(window_state& win, const run_plan& plan, mtd::shift_gen& noise_gen,
                                 int32_t index_mask);
channel_events channel_symmetric_fast(window_state& win, const run_plan& plan, noise_state& noise,
                                      int32_t index_mask);

} // namespace tilmar

// One simulation step: the stages in their fixed order.
#include "tilmar/kernel/kernel.h"
#include "tilmar/program.h"

namespace tilmar {

void run_step(program& g)
{
    kernel_state& k = g.k;
    if (signal_seen()) {
        // an interrupt ends the run like the end key of the pause
        out_both(g.out, "\n I go to end");
        g.dp.endreq = true;
        k.stop = true;
        k.end = run_end::user_end;
        return;
    }
    k.stat_gap += 1;
    k.mc4[0] = static_cast<int32_t>(static_cast<uint32_t>(k.mc4[0]) + static_cast<uint32_t>(k.nk));
    if (g.p.nprqq > 0)
        out_tr(g.out, "\n  ============  next  new  step=%d    ========", k.mc4[0]);
    next_block_position(g);
    if (check_error_limit(g))
        return;
    const bool fast = k.form == kernel_form::fast;
    if (fast && !k.draws_live) {
        mtd::draws_start(k.noise_draws, g.gens.noise_gen);
        mtd::draws_start(k.info_draws, g.gens.info_gen);
        k.draws_live = true;
    } else if (!fast) {
        settle_draws(g);
    }
    if (fast)
        draw_information_fast(g);
    else
        draw_information(g);
    if (fast)
        encode_fast(g);
    else
        encode(g);
    if (g.p.nprqq > 0)
        coder_trace(g);
    if (fast)
        channel_fast(g);
    else
        channel(g);
    if (fast)
        form_syndrome_fast(g);
    else
        form_syndrome(g);
    if (fast)
        decode_step_fast(g);
    else
        decode_step(g);
    if (k.stop)
        return;
    k.t -= 1;
    if (k.t < 0)
        slide_window(g);
    print_statistics(g);
}

} // namespace tilmar

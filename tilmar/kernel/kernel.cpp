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
    draw_information(g);
    encode(g);
    if (g.p.nprqq > 0)
        coder_trace(g);
    channel(g);
    form_syndrome(g);
    decode_step(g);
    if (k.stop)
        return;
    k.t -= 1;
    if (k.t < 0)
        slide_window(g);
    print_statistics(g);
}

} // namespace tilmar

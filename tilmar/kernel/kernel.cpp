// One simulation step: the stages in their fixed order, each in the form
// chosen at run start.
#include "tilmar/kernel/kernel.h"

namespace tilmar {

namespace {

// ---- reference forms

void draws_reference(kernel& k)
{
    settle_draws(k);
}

void information_reference(kernel& k)
{
    draw_information(k.src, k.win, k.plan, k.gens->info_gen);
}

void encoder_reference(kernel& k)
{
    encode(k.win, k.plan);
}

void add_events(counter_state& cnt, channel_events e)
{
    cnt.mc4[1] += e.info;
    cnt.mc4[2] += e.check;
}

void channel_reference(kernel& k)
{
    add_events(k.cnt, channel(k.win, k.plan, k.gens->noise_gen, k.gens->index_mask));
}

void channel_symmetric_reference(kernel& k)
{
    add_events(k.cnt, channel_symmetric(k.win, k.plan, k.gens->noise_gen, k.gens->index_mask));
}

void syndrome_reference(kernel& k)
{
    k.cnt.ms4[2] += form_syndrome(k.win, k.plan);
}

void decoder_reference(kernel& k)
{
    decode_step({k.dec, k.win, k.cnt, k.ctl, k.plan, *k.out});
}

// ---- fast forms

void draws_fast(kernel& k)
{
    if (k.draws_live)
        return;
    mtd::draws_start(k.noise.noise_draws, k.gens->noise_gen);
    mtd::draws_start(k.src.info_draws, k.gens->info_gen);
    k.draws_live = true;
}

void information_fast(kernel& k)
{
    draw_information_fast(k.src, k.win, k.plan);
}

void encoder_fast(kernel& k)
{
    encode_fast(k.win, k.plan);
}

void channel_fast_form(kernel& k)
{
    add_events(k.cnt, channel_fast(k.win, k.plan, k.noise, k.gens->index_mask));
}

void channel_symmetric_fast_form(kernel& k)
{
    add_events(k.cnt, channel_symmetric_fast(k.win, k.plan, k.noise, k.gens->index_mask));
}

void syndrome_fast(kernel& k)
{
    k.cnt.ms4[2] += form_syndrome_fast(k.win, k.plan);
}

void decoder_fast(kernel& k)
{
    decode_step_fast({k.dec, k.win, k.cnt, k.ctl, k.plan, *k.out});
}

constexpr stage_forms reference_forms = {draws_reference,   information_reference, encoder_reference,
                                         channel_reference, syndrome_reference,    decoder_reference};
constexpr stage_forms fast_forms = {draws_fast,        information_fast, encoder_fast,
                                    channel_fast_form, syndrome_fast,    decoder_fast};

} // namespace

void choose_lanes(decoder_state& dec, const window_state& win)
{
    dec.lanes = nullptr;
    dec.mirror_r0 = INT32_MIN;
    if (!dec.lanes_ok || !((dec.lanes_even && win.row_period == dec.lane_gap) || win.row_period == 1))
        return; // no lanes, or rows in an order the lanes do not know
    switch (dec.isa) {
#if defined(__x86_64__)
    case mtd::isa::avx512:
        if (mtd::isa_usable(mtd::isa::avx512))
            dec.lanes = dec.lanes_binary ? lanes_avx512 : lanes_table_avx512;
        break;
    case mtd::isa::avx2:
        if (mtd::isa_usable(mtd::isa::avx2) && dec.lanes_binary)
            dec.lanes = lanes_avx2;
        break;
#endif
    default:
        break;
    }
}

void run_start(kernel& k, mtd::gen_pair& gens, mtd::out_pair& out)
{
    k.gens = &gens;
    k.out = &out;
    // the decision plan first: it fixes the window's row order
    form_decision_plan(k.dec, k.plan);
    // the block form: NQ = 2 with threshold rules on a set with vectors,
    // NQ up to 16 with AVX-512 (the vote tables)
    block_plan(k.blk, k.dec, k.plan);
    k.block_on = k.form == kernel_form::fast && k.blk.fits && k.dec.isa != mtd::isa::plain &&
                 (k.blk.thresholds || (k.dec.isa == mtd::isa::avx512 && mtd::isa_usable(mtd::isa::avx512)));
    block_start(k.blk);
    // window: the rows beyond the first row t = slide cleared (the run writes
    // the others before it reads them; slots beyond nk and nr stay 0); in
    // time order for the block form (it reads its own rows and writes the
    // window's in time order)
    const int32_t stride = k.plan.nk > k.plan.nr ? k.plan.nk : k.plan.nr;
    window_layout(k.win, stride, k.block_on ? 1 : wanted_row_period(k.dec), k.plan.slide + 1);
    if (!k.block_on)
        window_many_rows(k.win);
    window_start(k.win, k.plan.slide);
    source_start(k.src);
    counters_start(k.cnt, k.plan.itert);
    control_start(k.ctl);
    k.draws_live = false; // the caller seeds both generators afresh
    k.forms = k.form == kernel_form::fast ? fast_forms : reference_forms;
    if (k.block_on) {
        k.dec.lanes = nullptr; // a step with a key waiting goes iteration by iteration
    } else if (k.form == kernel_form::fast) {
        if (fast_decisions_apply(k.dec, k.plan)) {
            choose_lanes(k.dec, k.win);
        } else {
            k.forms.decoder = decoder_reference; // traces, iteration lines or a plan too large
            k.dec.lanes = nullptr;
        }
    }
    // the symmetric channel draws a step at a time, in either form
    if (k.plan.channel == channel_kind::symmetric)
        k.forms.channel = k.form == kernel_form::fast ? channel_symmetric_fast_form : channel_symmetric_reference;
}

void run_step(kernel& k)
{
    if (k.block_on) {
        block_steps(k, 1);
        return;
    }
    if (!step_head(k))
        return;
    mtd::out_pair& o = *k.out;
    const stage_forms& f = k.forms;
    f.draws(k);
    f.information(k);
    f.encoder(k);
    if (k.plan.trace)
        coder_trace(k.win, k.cnt.mc4[0], o);
    f.channel(k);
    f.syndrome(k);
    f.decoder(k);
    if (k.ctl.stop)
        return;
    k.win.t -= 1;
    if (k.win.t < 0)
        slide_window(k.win, k.plan.slide);
    print_statistics(k.cnt, k.plan, o);
}

int32_t run_steps(kernel& k, int32_t n)
{
    if (k.block_on)
        return block_steps(k, n);
    for (int32_t x = 1; x <= n; ++x) {
        run_step(k);
        if (k.ctl.stop)
            return x;
    }
    return n;
}

void finish_run(kernel& k)
{
    finish_counters(k.cnt, k.plan, *k.out);
}

void settle_draws(kernel& k)
{
    if (k.block_on)
        block_settle(k);
    if (!k.draws_live)
        return;
    k.gens->noise_gen = mtd::draws_state(k.noise.noise_draws);
    k.gens->info_gen = mtd::draws_state(k.src.info_draws);
    k.draws_live = false;
}

} // namespace tilmar

// The driver of bexlo: reads "bexlod.c" completely, opens the transcript
// "bexlot.c", prints the banners and the parameter echo, runs the channel
// model and then the simulation, and closes the transcript.
#include "bexlo/driver.h"

#include <cstdio>
#include <memory>

#include "bexlo/channel.h"
#include "bexlo/params.h"
#include "bexlo/simulate.h"
#include "common/clock.h"

namespace bexlo {

void write_banners(mtd::out_pair& out)
{
    out_con(out, "\n ==============  start   bexlo 22 ===========================");
    out_tr(out, "\n ============  start  bexlo 22 =========================");
    out_tr(out, "\n convolution MTD soft  bexlo   last corr 22.09.18 ");
    out_con(out, "\n conv MTD soft bexlo   last corr  22.09.18   ");
}

int bexlo_main()
{
    mtd::run_clock clk;
    mtd::start_clock(clk);

    // Program-wide state, one instance for the whole run.
    struct program_state {
        bexlo_params p;
        mtd::gen_pair gens;
        channel_out ch;
        channel_figures fig;
    };
    const auto state = std::make_unique<program_state>();
    bexlo_params& p = state->p;
    mtd::gen_pair& gens = state->gens;
    channel_out& ch = state->ch;
    channel_figures& fig = state->fig;

    {
        mtd::param_file pf;
        try {
            mtd::open_param_file(pf, "bexlod.c");
            read_params(pf, p);
        } catch (const mtd::param_error& e) {
            std::fprintf(stderr, "bexlo: %s\n", e.what());
            return 2;
        }
    }

    FILE* tr = std::fopen("bexlot.c", "w");
    if (!tr) {
        std::perror("bexlo: bexlot.c: cannot create the transcript");
        return 2;
    }
    mtd::out_pair out{stdout, tr};

    mtd::progress_line progress;
    mtd::progress_start(progress);

    write_banners(out);
    echo_params(p, gens, out);
    mtd::progress_show(progress, clk, "bexlo: channel model");
    channel_model(p, ch, out, fig);
    out_flush(out);

    const int status = simulate(p, ch, gens, out, clk, &progress);
    mtd::progress_clear(progress);

    out_flush(out);
    std::fclose(tr);
    return status;
}

} // namespace bexlo

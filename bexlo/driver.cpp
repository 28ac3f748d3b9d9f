// The driver of bexlo: reads "bexlod.c" completely, opens the transcript
// "bexlot.c", prints the banners and the parameter echo, runs the channel
// model and then the simulation, and closes the transcript.
#include "bexlo/driver.h"

#include <cstdio>
#include <memory>
#include <new>

#include "bexlo/channel_model.h"
#include "bexlo/params.h"
#include "bexlo/simulate.h"
#include "common/clock.h"
#include "common/run_lock.h"
#include "common/signals.h"

namespace bexlo {

void write_banners(mtd::out_pair& out)
{
    out_con(out, "\n ==============  start   bexlo 22 ===========================");
    out_tr(out, "\n ============  start  bexlo 22 =========================");
    out_tr(out, "\n convolution MTD soft  bexlo   last corr 22.09.18 ");
    out_con(out, "\n conv MTD soft bexlo   last corr  22.09.18   ");
}

namespace {

// The closing line of a run ended by a stop signal.
void signal_line(mtd::out_pair& out, int sig)
{
    mtd::out_both(out, "\n bexlo: run ended by %s (signal %d) before its end; the counts above are incomplete\n",
                  mtd::signal_name(sig), sig);
}

} // namespace

int bexlo_main()
{
    mtd::guard_std_descriptors();
    mtd::run_clock clk;
    mtd::start_clock(clk);
    mtd::run_lock lock;
    if (!mtd::lock_folder(lock, "bexlo"))
        return 2;

    // Program-wide state, one instance for the whole run.
    struct program_state {
        bexlo_params p;
        mtd::gen_pair gens;
        channel_out ch;
        channel_figures fig;
        sim_planes planes;
    };
    std::unique_ptr<program_state> state;
    try {
        state = std::make_unique<program_state>();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bexlo: cannot allocate the working memory\n");
        return 2;
    }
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
    // Everything that can refuse the run, and the memory, before the
    // transcript of an earlier run is overwritten.
    if (!prepare_planes(p, state->planes))
        return 2;

    mtd::catch_stop_signals();
    FILE* tr = std::fopen("bexlot.c", "w");
    if (!tr) {
        std::perror("bexlo: bexlot.c: cannot create the transcript");
        return 2;
    }
    mtd::out_pair out{stdout, tr};
    out.tr_name = "bexlot.c";

    mtd::progress_line progress;
    mtd::progress_start(progress);
    out.progress = &progress;

    write_banners(out);
    echo_params(p, gens, out);
    mtd::progress_show(progress, clk, "bexlo: channel model");
    channel_model(p, ch, out, fig);

    int status = stop_status(out);
    if (status == 0)
        status = simulate(p, ch, gens, out, clk, &progress, &state->planes);
    mtd::progress_clear(progress);
    out.progress = nullptr;

    if (status > 128 && !mtd::write_failed(out))
        signal_line(out, status - 128);
    mtd::out_close(out, out.tr, out.tr_name);
    mtd::out_check(out, stdout, out.con_name);
    if (mtd::write_failed(out)) {
        mtd::report_write_failure(out, "bexlo");
        // After SIGHUP the terminal is gone: a failed console is expected
        // then, and the signal's status tells what happened.
        const bool console_only = out.fail.name == out.con_name;
        return (console_only && status > 128) ? status : 3;
    }
    return status;
}

} // namespace bexlo

// Times each stage of tilmar's fast step loop on the workload whose
// "tilmard.c" and "tilmarpd.c" lie in the working folder, at the channel
// threshold given (default 30 per mille), and prints them in ns a step
// beside the budget of a step at 25 ns:
//   stage <name> <ns/step> budget <ns/step>
// The stages: the generators' words (both generators, the fast form's
// blocks), the channel's parse of the noise words (without the generator),
// information + encoder + syndrome (without the generator; with the block
// form also the window's rows written back), and the decisions with their
// counters (the rest of a whole step: the statistics, the window's slides
// and the bookkeeping of a step included).  With the block form the stages
// of its blocks are timed within whole runs; otherwise each stage is timed
// alone over the same number of steps.  Times are the thread's processor
// time (the machine may be shared), the fastest of `runs`.
// Usage: tilmar_stage_bench [steps [nnpp [runs]]]   (default 1000000 30 3)
#include "common/gen_fast.h"
#include "common/params.h"
#include "tilmar/code.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/params.h"
#include "tilmar/pass.h"
#include "tilmar/program.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The thread's processor time in seconds.
double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double seconds_since(double t0)
{
    return cpu_now() - t0;
}

// A program from the parameter files of the working folder at threshold
// nnpp (echoes to sink).  One program serves every timing, so that its
// memory is touched before (the first whole run is not counted).
std::unique_ptr<tilmar::program> read_program(FILE* sink, int32_t nnpp)
{
    auto g = std::make_unique<tilmar::program>();
    g->out = mtd::out_pair(sink, sink);
    mtd::param_file main_file;
    mtd::param_file dp_file;
    mtd::open_param_file(main_file, "tilmard.c");
    mtd::open_param_file(dp_file, "tilmarpd.c");
    tilmar::read_param_files(main_file, dp_file, g->out, g->p, g->c, g->dp);
    g->p.nnpp = nnpp;
    g->p.wcp = 1; // no error lines: the decoder's time alone
    g->p.vartotssc = 0; // every run draws the same information
    tilmar::form_slide_len(g->p, g->c);
    return g;
}

// A run started afresh.
tilmar::program& started(tilmar::program& g)
{
    g.k.cnt.stat_gap = 0;
    tilmar::run_start(g);
    return g;
}

// Generator steps from `from` to `to` (both after one step or more).
int64_t steps_between(mtd::shift_gen from, const mtd::shift_gen& to)
{
    int64_t n = 0;
    while (from.a != to.a || from.b != to.b) {
        mtd::gen_step(from);
        ++n;
    }
    return n;
}

// One row of t for a stage timed alone: t runs down and starts again at
// the slide length instead of sliding the window.
void next_row(tilmar::kernel& k)
{
    k.win.t -= 1;
    if (k.win.t < 0)
        k.win.t = k.plan.slide;
}

struct times {
    double whole = 1e30, gen = 1e30, channel = 1e30, front = 1e30;
    // the block form's stages within whole runs
    bool block = false;
    double info = 1e30, parse = 1e30, form = 1e30, decide = 1e30;
};

} // namespace

int main(int argc, char** argv)
{
    const int64_t steps = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int32_t nnpp = argc > 2 ? std::atoi(argv[2]) : 30;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (steps < 1 || runs < 1) {
        std::fprintf(stderr, "tilmar_stage_bench: steps and runs must be 1 or more\n");
        return 2;
    }
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        std::perror("tilmar_stage_bench: /dev/null");
        return 2;
    }
    times best;
    int64_t noise_words = 0, info_words = 0;
    try {
        auto program = read_program(sink, nnpp);
        for (int run = 0; run <= runs; ++run) {
            // the whole step loop (run 0 touches the memory, not counted)
            {
                tilmar::program* g = &started(*program);
                const mtd::shift_gen noise0 = g->gens.noise_gen, info0 = g->gens.info_gen;
                tilmar::block_state& blk = g->k.blk;
                blk.timed = true;
                for (int64_t& ns : blk.stage_ns)
                    ns = 0;
                const double t0 = cpu_now();
                for (int64_t s = 0; s < steps && !g->k.ctl.stop;) // (in the program's groups of steps)
                    s += tilmar::run_steps(g->k, static_cast<int32_t>(std::min<int64_t>(steps - s, 4096)));
                tilmar::settle_draws(g->k);
                const double whole = seconds_since(t0);
                blk.timed = false;
                best.block = g->k.block_on;
                if (run > 0) {
                    best.whole = std::min(best.whole, whole);
                    const double info = 1e-9 * static_cast<double>(blk.stage_ns[0]);
                    const double parse = 1e-9 * static_cast<double>(blk.stage_ns[1]);
                    const double form = 1e-9 * static_cast<double>(blk.stage_ns[2]);
                    best.info = std::min(best.info, info);
                    best.parse = std::min(best.parse, parse);
                    best.form = std::min(best.form, form);
                    best.decide = std::min(best.decide, whole - info - parse - form);
                }
                if (g->k.ctl.stop) {
                    std::fprintf(stderr, "tilmar_stage_bench: the run stopped early (error limit?)\n");
                    return 2;
                }
                if (run == 0) {
                    noise_words = steps_between(noise0, g->gens.noise_gen);
                    info_words = steps_between(info0, g->gens.info_gen);
                }
            }
            // the generators' words alone, in the fast form's blocks
            {
                std::vector<int32_t> buf(mtd::draws_block);
                mtd::shift_gen noise{}, info{};
                tilmar::program* g = &started(*program);
                noise = g->gens.noise_gen;
                info = g->gens.info_gen;
                const double t0 = cpu_now();
                for (int64_t w = 0; w < noise_words; w += mtd::draws_block)
                    mtd::gen_fill(noise, buf.data(), mtd::draws_block);
                for (int64_t w = 0; w < info_words; w += mtd::draws_block)
                    mtd::gen_fill(info, buf.data(), mtd::draws_block);
                best.gen = std::min(best.gen, seconds_since(t0));
            }
            if (best.block)
                continue; // its stages were timed within the whole runs
            // the channel alone (its generator's words included)
            {
                tilmar::kernel& k = started(*program).k;
                k.forms.draws(k);
                const double t0 = cpu_now();
                for (int64_t s = 0; s < steps; ++s) {
                    k.forms.channel(k);
                    next_row(k);
                }
                best.channel = std::min(best.channel, seconds_since(t0));
            }
            // information, encoder and syndrome alone (the information's
            // words included)
            {
                tilmar::kernel& k = started(*program).k;
                k.forms.draws(k);
                const double t0 = cpu_now();
                for (int64_t s = 0; s < steps; ++s) {
                    k.forms.information(k);
                    k.forms.encoder(k);
                    k.forms.syndrome(k);
                    next_row(k);
                }
                best.front = std::min(best.front, seconds_since(t0));
            }
        }
    } catch (const mtd::param_error& e) {
        std::fprintf(stderr, "tilmar_stage_bench: %s\n", e.what());
        return 2;
    }
    std::fclose(sink);
    // the generators' share of the channel and of the information
    const double words = static_cast<double>(noise_words + info_words);
    const double gen_noise = best.gen * static_cast<double>(noise_words) / words;
    const double gen_info = best.gen - gen_noise;
    const double per = 1e9 / static_cast<double>(steps);
    double parse = std::max(0.0, best.channel - gen_noise);
    double front = std::max(0.0, best.front - gen_info);
    double decide = std::max(0.0, best.whole - best.channel - best.front);
    if (best.block) {
        parse = std::max(0.0, best.parse - gen_noise);
        front = std::max(0.0, best.info - gen_info) + best.form;
        decide = std::max(0.0, best.decide);
    }
    // the budget of a 25 ns step: generator 17 %, parser 39 %, step loop 37 %, the rest 7 %
    std::printf("stage generator %.1f budget 4.3\n", best.gen * per);
    std::printf("stage channel-parse %.1f budget 9.8\n", parse * per);
    std::printf("stage information+encoder+syndrome %.1f budget 1.8\n", front * per);
    std::printf("stage decisions+counters %.1f budget 9.3\n", decide * per);
    std::printf("stage whole-step %.1f budget 25.0\n", best.whole * per);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tilmar_stage_bench: cannot write the result\n");
        return 3;
    }
    return 0;
}

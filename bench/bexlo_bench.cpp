// Times bexlo's decoder alone: reads "bexlod.c" in the working folder, runs
// the channel model, information, encoder and noise pass once (output
// discarded), then decodes the same planes `runs` times with each
// instruction set this processor runs (and the general form as "plain"),
// and prints for each the fastest time and the information bits a second:
//   decoder <set> <ms> <Mbit/s> <mc4[5..]>
// Usage: bexlo_bench [runs [set]]   (default 5 runs, every set)
#include "bexlo/channel_model.h"
#include "bexlo/coder.h"
#include "bexlo/decoder.h"
#include "bexlo/noise.h"
#include "bexlo/params.h"
#include "bexlo/simulate.h"
#include "common/isa.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    static bexlo::bexlo_params p;
    try {
        mtd::param_file pf;
        mtd::open_param_file(pf, "bexlod.c");
        bexlo::read_params(pf, p);
    } catch (const mtd::param_error& e) {
        std::fprintf(stderr, "bexlo_bench: %s\n", e.what());
        return 2;
    }
    FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        std::perror("bexlo_bench: /dev/null");
        return 2;
    }
    mtd::out_pair out{null, null};
    static mtd::gen_pair gens;
    static bexlo::channel_out ch;
    static bexlo::channel_figures fig;
    bexlo::channel_model(p, ch, out, fig);
    static bexlo::sim_planes s;
    if (!bexlo::prepare_planes(p, s))
        return 2;
    static bexlo::sim_counts c0;
    mtd::seed_gen(gens.info_gen, p.kst1, mtd::seed_b);
    mtd::seed_gen(gens.noise_gen, p.kst, mtd::seed_b);
    gens.index_mask = mtd::tenbit_mask;
    bexlo::generate_info(p, s, c0, gens.info_gen, out);
    bexlo::encode(p, s, out);
    bexlo::noise_pass(p, ch, s, c0, gens, out);
    mtd::isa only = mtd::isa::plain;
    const bool one = argc > 2 && mtd::isa_from_name(argv[2], only);
    for (mtd::isa isa : mtd::all_isas) {
        if (!mtd::isa_usable(isa) || (one && isa != only))
            continue;
        double best = 1e30;
        bexlo::sim_counts c;
        for (int n = 0; n < runs; ++n) {
            c = c0;
            const auto t0 = std::chrono::steady_clock::now();
            if (!bexlo::form_and_decode_isa(isa, p, s, c))
                return 2;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms < best)
                best = ms;
        }
        std::printf("decoder %s %.2f %.1f", mtd::isa_name(isa), best,
                    static_cast<double>(p.ndkdd) * p.nk / (best / 1000) / 1e6);
        for (int k = 0; k < p.iterat; ++k)
            std::printf(" %d", static_cast<int>(c.mc4[5 + k]));
        std::printf("\n");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "bexlo_bench: cannot write the results\n");
        return 3;
    }
    return 0;
}

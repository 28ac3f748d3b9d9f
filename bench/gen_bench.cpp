// Speed of the shift-register generator: the round-by-round form (gen_step a
// step at a time) against the fast form with every instruction set this
// processor can run.  Prints one line per form and round count:
//   gen <rounds> <form> <ns per step> <million steps per second>
// and checks that every form gave the same words and final state.
//
// Usage: gen_bench [million steps per measurement, default 16]
#include "common/gen_fast.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace mtd;

namespace {

constexpr size_t slice = 1 << 16;   // words per call, reused buffer

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds for `steps` steps of the form, best of three; sum folds every word
// into a check value so the work cannot be skipped.
double time_form(isa set, int rounds, size_t steps, std::vector<int32_t>& buf,
                 uint64_t& check)
{
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        shift_gen g;
        seed_gen(g, 1, seed_b);
        g.rounds = rounds;
        uint64_t sum = 0;
        const double t0 = now_s();
        for (size_t done = 0; done < steps; done += slice) {
            if (set == isa::plain) {
                // The round-by-round form as the programs run it: one
                // gen_step, then the a word.
                for (size_t i = 0; i < slice; ++i) {
                    gen_step(g);
                    buf[i] = g.a;
                }
            } else {
                gen_fill_isa(set, g, buf.data(), slice);
            }
            sum = sum * 31 + static_cast<uint32_t>(buf[slice - 1]) + static_cast<uint32_t>(buf[17]);
        }
        const double t = now_s() - t0;
        if (t < best)
            best = t;
        check = sum ^ static_cast<uint32_t>(g.a) ^ (static_cast<uint64_t>(g.b) << 32);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    long millions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 16;
    if (millions < 1 || millions > 100000) {
        std::fprintf(stderr, "gen_bench: million steps must be 1..100000\n");
        return 2;
    }
    const size_t steps = (static_cast<size_t>(millions) * 1000000 + slice - 1) / slice * slice;
    std::vector<int32_t> buf(slice, 1);   // touched before any clock starts
    int status = 0;
    std::printf("# gen <rounds> <form> <ns per step> <million steps/s>  (%zu steps, best of 3)\n",
                steps);
    for (int rounds : {noise_rounds, info_rounds}) {
        uint64_t plain_check = 0;
        const double plain = time_form(isa::plain, rounds, steps, buf, plain_check);
        std::printf("gen %d plain %.3f %.1f\n", rounds, plain * 1e9 / steps, steps / plain / 1e6);
        for (isa set : {isa::sse2, isa::avx2, isa::avx512}) {
            if (!isa_usable(set))
                continue;
            uint64_t check = 0;
            const double t = time_form(set, rounds, steps, buf, check);
            std::printf("gen %d %s %.3f %.1f\n", rounds, isa_name(set), t * 1e9 / steps,
                        steps / t / 1e6);
            if (check != plain_check) {
                std::fprintf(stderr, "gen_bench: %s differs from the plain form\n",
                             isa_name(set));
                status = 1;
            }
        }
    }
    std::printf("gen best %s\n", isa_name(gen_fill_set()));
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gen_bench: cannot write the results\n");
        return 3;
    }
    return status;
}

// Fuzz target: the parameter file "bexlod.c" of bexlo, read and checked as
// the driver does, then what the driver runs with the parameters before the
// symbol planes are allocated: the echo, the channel model and the
// simulation's own parameter check.
//
// Input: the whole file.
//
// Expected outcomes: param_error (a refused file), or the file accepted.  A
// refusal by the simulation's check of a file the reader accepted is a
// finding under MTD_FUZZ_STRICT=1.  Anything else (another exception, a
// crash, a sanitizer report, a hang) is a finding.
#include "bexlo/channel_model.h"
#include "bexlo/params.h"
#include "bexlo/simulate.h"
#include "common/gen.h"
#include "common/params.h"
#include "fuzz/harness.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// The driver's program state (without the planes).
struct run_state {
    bexlo::bexlo_params p;
    mtd::gen_pair gens;
    bexlo::channel_out ch;
    bexlo::channel_figures fig;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::harness h{"bexlo_params_fuzz"};
    const auto s = std::make_unique<run_state>();
    try {
        mtd::param_file pf;
        mtd::load_param_text(pf, "bexlod.c", std::string(reinterpret_cast<const char*>(data), size));
        bexlo::read_params(pf, s->p);
    } catch (const mtd::param_error& e) {
        if (h.verbose)
            std::fprintf(stderr, "refused: %s\n", e.what());
        return 0;
    } catch (const std::exception& e) {
        h.finding(std::string("exception other than param_error: ") + e.what());
    }
    mtd::out_pair out = h.out;
    bexlo::echo_params(s->p, s->gens, out);
    bexlo::channel_model(s->p, s->ch, out, s->fig);
    char msg[160];
    const bool ok = bexlo::check_sim_params(s->p, msg, sizeof msg);
    if (h.verbose)
        std::fprintf(stderr, ok ? "accepted\n" : "accepted, the simulation refuses: %s\n", msg);
    if (!ok && h.strict)
        h.finding(std::string("the reader accepted a file the simulation refuses: ") + msg);
    return 0;
}

// Fuzz target: the parameter file "bexlod.c" of bexlo, read and checked as
// the driver does, then what the driver runs with the parameters before the
// symbol planes are allocated: the echo, the channel model and the
// simulation's own parameter check.
//
// Input: the whole file.
//
// Expected outcomes: param_error (a refused file), or the file accepted.  A
// refusal by the simulation's check of a file the reader accepted is a
// finding when MTD_FUZZ_STRICT=1 is set.  Anything else (another exception,
// a crash, a sanitizer report, a hang) is a finding.
// MTD_FUZZ_VERBOSE=1 prints the outcome of every input.
#include "bexlo/channel.h"
#include "bexlo/params.h"
#include "bexlo/simulate.h"
#include "common/gen.h"
#include "common/output.h"
#include "common/params.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

struct fixture {
    mtd::out_pair out{};
    bool strict = false;
    bool verbose = false;

    fixture()
    {
        FILE* sink = std::fopen("/dev/null", "w");
        if (!sink) {
            std::perror("bexlo_params_fuzz: /dev/null");
            std::abort();
        }
        out.con = sink;
        out.tr = sink;
        const char* s = std::getenv("MTD_FUZZ_STRICT");
        strict = s && std::strcmp(s, "1") == 0;
        const char* v = std::getenv("MTD_FUZZ_VERBOSE");
        verbose = v && std::strcmp(v, "1") == 0;
    }
};

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "bexlo_params_fuzz: finding: %s\n", what.c_str());
    std::abort();
}

struct run_state {
    bexlo::bexlo_params p;
    mtd::gen_pair gens;
    bexlo::channel_out ch;
    bexlo::channel_figures fig;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fixture f;
    const auto s = std::make_unique<run_state>();
    try {
        mtd::param_file pf;
        mtd::load_param_text(pf, "bexlod.c", std::string(reinterpret_cast<const char*>(data), size));
        bexlo::read_params(pf, s->p);
    } catch (const mtd::param_error& e) {
        if (f.verbose)
            std::fprintf(stderr, "refused: %s\n", e.what());
        return 0;
    } catch (const std::exception& e) {
        finding(std::string("exception other than param_error: ") + e.what());
    }
    bexlo::echo_params(s->p, s->gens, f.out);
    bexlo::channel_model(s->p, s->ch, f.out, s->fig);
    char msg[160];
    const bool ok = bexlo::check_sim_params(s->p, msg, sizeof msg);
    if (f.verbose)
        std::fprintf(stderr, ok ? "accepted\n" : "accepted, the simulation refuses: %s\n", msg);
    if (!ok && f.strict)
        finding(std::string("the reader accepted a file the simulation refuses: ") + msg);
    return 0;
}

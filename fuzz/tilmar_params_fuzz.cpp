// Fuzz target: the two parameter files of tilmar, read and checked as the
// driver does before any output file is opened, then the checks the first
// pass makes before it simulates.
//
// Input: the main file "tilmard.c", then the separator line
// "\n--tilmarpd.c--\n", then the optimiser file "tilmarpd.c".  Without the
// separator the whole input is the main file and the optimiser file is
// empty.  Everything after the first separator belongs to the optimiser file.
//
// Expected outcomes: param_error (a refused file), or both files accepted.
// A window-fit refusal of accepted files is expected too, unless
// MTD_FUZZ_STRICT=1 is set, which makes it a finding.  Anything else (another
// exception, a crash, a sanitizer report, a hang) is a finding.
// MTD_FUZZ_VERBOSE=1 prints the outcome of every input (for a look at the
// corpus: tilmar_params_fuzz -runs=0 DIR).
#include "common/output.h"
#include "common/params.h"
#include "tilmar/code.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/params.h"
#include "tilmar/program.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view separator = "\n--tilmarpd.c--\n";

struct fixture {
    std::unique_ptr<tilmar::program> g = std::make_unique<tilmar::program>();
    std::unique_ptr<const tilmar::code_desc> zero_code = std::make_unique<tilmar::code_desc>();
    std::unique_ptr<const tilmar::dp_state> zero_dp = std::make_unique<tilmar::dp_state>();
    mtd::out_pair out{};
    bool strict = false;
    bool verbose = false;

    fixture()
    {
        FILE* sink = std::fopen("/dev/null", "w");
        if (!sink) {
            std::perror("tilmar_params_fuzz: /dev/null");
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

fixture& the_fixture()
{
    static fixture f;
    return f;
}

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "tilmar_params_fuzz: finding: %s\n", what);
    std::abort();
}

// The first pass up to its window-fit check (tilmar/pass.cpp).
void first_pass_checks(fixture& f)
{
    tilmar::program& g = *f.g;
    tilmar::pass_schedule(f.out, g.p, g.c);
    if (g.p.wvar2 == 0)
        for (int n = 0; n < 200; ++n)
            g.dp.kdp[n] = 0;
    tilmar::form_slide_len(g.p, g.c);
    if (g.dp.inm >= 0 && g.dp.inm <= 8000)
        g.dp.nzp[g.dp.inm] = 3;
    tilmar::form_jseq(g.p, g.c);
    char problem[200];
    const bool fits = tilmar::window_fit_problem(g, problem, sizeof problem) == nullptr;
    if (f.verbose)
        std::fprintf(stderr, fits ? "accepted\n" : "accepted, the pass refuses: %s\n", problem);
    if (!fits && f.strict) {
        const std::string what = "the readers accepted files the pass refuses: " + std::string(problem);
        finding(what.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixture& f = the_fixture();
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find(separator);
    const std::string_view main_text = in.substr(0, cut);
    const std::string_view dp_text = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + separator.size());

    // A fresh state for every input, as the driver starts from one.
    tilmar::program& g = *f.g;
    g.p = tilmar::tilmar_params{};
    g.c = *f.zero_code;
    g.dp = *f.zero_dp;

    try {
        mtd::param_file main_file;
        mtd::param_file dp_file;
        mtd::load_param_text(main_file, "tilmard.c", std::string(main_text));
        mtd::load_param_text(dp_file, "tilmarpd.c", std::string(dp_text));
        tilmar::read_main_params(main_file, f.out, g.p, g.c);
        tilmar::read_dp_params(dp_file, f.out, g.p, g.c, g.dp);
        tilmar::adapt_tap_counts(f.out, g.p, g.c, g.dp);
    } catch (const mtd::param_error& e) {
        if (f.verbose)
            std::fprintf(stderr, "refused: %s\n", e.what());
        return 0;
    } catch (const std::exception& e) {
        const std::string what = std::string("exception other than param_error: ") + e.what();
        finding(what.c_str());
    }
    first_pass_checks(f);
    return 0;
}

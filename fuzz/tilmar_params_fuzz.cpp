// Fuzz target: the two parameter files of tilmar, read and checked as the
// driver does before any output file is opened, then the checks the first
// pass makes before it simulates.
//
// Input: the main file "tilmard.c", then the separator line
// "\n--tilmarpd.c--\n", then the optimiser file "tilmarpd.c".  Without the
// separator the whole input is the main file and the optimiser file is
// empty.  Everything after the first separator belongs to the optimiser file.
//
// Expected outcomes: param_error (refused files), or both files accepted.  A
// window-fit refusal of accepted files is expected too, and a finding under
// MTD_FUZZ_STRICT=1.  Anything else (another exception, a crash, a sanitizer
// report, a hang) is a finding.
#include "common/params.h"
#include "fuzz/harness.h"
#include "tilmar/code.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/params.h"
#include "tilmar/program.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view separator = "\n--tilmarpd.c--\n";

struct fixture {
    fuzz::harness h{"tilmar_params_fuzz"};
    // One program state for all inputs, set back to its start values for
    // each (the driver starts from zeros).
    std::unique_ptr<tilmar::program> g = std::make_unique<tilmar::program>();
    std::unique_ptr<const tilmar::code_desc> zero_code = std::make_unique<tilmar::code_desc>();
    std::unique_ptr<const tilmar::dp_state> zero_dp = std::make_unique<tilmar::dp_state>();
};

// The first pass up to its window-fit check (tilmar/pass.cpp).
void first_pass_checks(fixture& f)
{
    tilmar::program& g = *f.g;
    tilmar::pass_schedule(f.h.out, g.p, g.c);
    if (g.p.wvar2 == 0)
        for (int n = 0; n < tilmar::kdp_layout::iteration_block_end; ++n)
            g.dp.kdp[n] = 0;
    tilmar::form_slide_len(g.p, g.c);
    if (g.dp.inm >= 0 && g.dp.inm < tilmar::kdp_layout::size)
        g.dp.nzp[g.dp.inm] = 3;
    tilmar::form_jseq(g.p, g.c);
    char problem[200];
    const bool fits = tilmar::window_fit_problem(g.p, g.c, problem, sizeof problem) == nullptr;
    if (f.h.verbose)
        std::fprintf(stderr, fits ? "accepted\n" : "accepted, the pass refuses: %s\n", problem);
    if (!fits && f.h.strict)
        f.h.finding("the readers accepted files the pass refuses: " + std::string(problem));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fixture f;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find(separator);
    const std::string_view main_text = in.substr(0, cut);
    const std::string_view dp_text =
        cut == std::string_view::npos ? std::string_view{} : in.substr(cut + separator.size());

    tilmar::program& g = *f.g;
    g.p = tilmar::tilmar_params{};
    g.c = *f.zero_code;
    g.dp = *f.zero_dp;

    // The driver's read_parameters.
    try {
        mtd::param_file main_file;
        mtd::param_file dp_file;
        mtd::load_param_text(main_file, "tilmard.c", std::string(main_text));
        mtd::load_param_text(dp_file, "tilmarpd.c", std::string(dp_text));
        tilmar::read_param_files(main_file, dp_file, f.h.out, g.p, g.c, g.dp);
    } catch (const mtd::param_error& e) {
        if (f.h.verbose)
            std::fprintf(stderr, "refused: %s\n", e.what());
        return 0;
    } catch (const std::exception& e) {
        f.h.finding(std::string("exception other than param_error: ") + e.what());
    }
    first_pass_checks(f);
    return 0;
}

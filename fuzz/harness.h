// What the fuzz targets share: the output pair every echo goes to
// (/dev/null), the switches from the environment and the report of a finding.
#pragma once

#include "common/output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

inline bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

struct harness {
    const char* target;
    mtd::out_pair out{};
    // MTD_FUZZ_STRICT=1: a file the reader accepts but the run's own check
    // refuses is a finding.
    bool strict = env_on("MTD_FUZZ_STRICT");
    // MTD_FUZZ_VERBOSE=1: the outcome of every input on stderr (for a look
    // at a corpus: TARGET -runs=0 DIR).
    bool verbose = env_on("MTD_FUZZ_VERBOSE");

    explicit harness(const char* name) : target(name)
    {
        FILE* sink = std::fopen("/dev/null", "w");
        if (!sink) {
            std::perror("/dev/null");
            std::abort();
        }
        out.con = sink;
        out.tr = sink;
    }

    // Stops the run; libFuzzer keeps the input as a crash artifact.
    [[noreturn]] void finding(const std::string& what) const
    {
        std::fprintf(stderr, "%s: finding: %s\n", target, what.c_str());
        std::abort();
    }
};

} // namespace fuzz

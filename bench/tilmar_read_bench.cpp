// Times the reading of tilmar's two parameter files: "tilmard.c" and
// "tilmarpd.c" in the working folder loaded, read and checked, the tap
// counts adapted, as at every program start (the echoes go to /dev/null).
// Prints the median over `runs` readings:
//   read <ms>
// Usage: tilmar_read_bench [runs]   (default 21)
#include "common/params.h"
#include "tilmar/code.h"
#include "tilmar/params.h"
#include "tilmar/state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    if (runs < 1) {
        std::fprintf(stderr, "tilmar_read_bench: runs must be 1 or more\n");
        return 2;
    }
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        std::perror("tilmar_read_bench: /dev/null");
        return 2;
    }
    mtd::out_pair o(sink, sink);
    std::vector<double> ms;
    try {
        for (int n = 0; n < runs; ++n) {
            auto p = std::make_unique<tilmar::tilmar_params>();
            auto c = std::make_unique<tilmar::code_desc>();
            auto dp = std::make_unique<tilmar::dp_state>();
            const auto start = std::chrono::steady_clock::now();
            mtd::param_file main_file;
            mtd::param_file dp_file;
            mtd::open_param_file(main_file, "tilmard.c");
            mtd::open_param_file(dp_file, "tilmarpd.c");
            tilmar::read_param_files(main_file, dp_file, o, *p, *c, *dp);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (std::fflush(sink) != 0 || mtd::write_failed(o)) {
                std::fprintf(stderr, "tilmar_read_bench: the echo could not be written\n");
                return 3;
            }
        }
    } catch (const mtd::param_error& e) {
        std::fprintf(stderr, "tilmar_read_bench: %s\n", e.what());
        return 2;
    }
    std::sort(ms.begin(), ms.end());
    const bool closed = std::fclose(sink) == 0;
    if (std::printf("read %.3f\n", ms[ms.size() / 2]) < 0 || std::fflush(stdout) != 0 || !closed) {
        std::fprintf(stderr, "tilmar_read_bench: cannot write the result\n");
        return 3;
    }
    return 0;
}

#include "common/cli.h"

#include <cstdio>
#include <cstring>

#ifndef MTD_VERSION
#define MTD_VERSION "unknown"
#endif
#ifndef MTD_BUILD_FLAGS
#define MTD_BUILD_FLAGS "unknown"
#endif

namespace mtd {

void print_version(const char* program)
{
    std::printf("%s %s\n", program, MTD_VERSION);
    std::printf("compiler: g++ %s\n", __VERSION__);
    std::printf("flags: %s\n", MTD_BUILD_FLAGS);
}

int handle_args(int argc, char** argv, const char* program, const char* usage)
{
    if (argc <= 1)
        return -1;
    const char* a = argv[1];
    if (argc == 2 && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(a, "--version") == 0) {
        print_version(program);
        return 0;
    }
    std::fprintf(stderr, "%s: unknown argument '%s' (a run takes no arguments)\n\n", program, a);
    std::fputs(usage, stderr);
    return 2;
}

} // namespace mtd

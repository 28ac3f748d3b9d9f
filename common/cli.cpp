/*
 * Handles the command line before any run: help and version text go to standard output and that
 * write is then checked. Any other argument gets a reason and the usage on stderr, with status 2.
 */
#include "common/cli.h"

#include "common/output.h"

#include <cstdio>
#include <cstring>

#ifndef MTD_VERSION
// These fallbacks apply only when the build defines neither value.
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

namespace {

// 0 when what went to standard output is written, else 3 after the
// program's message.
int stdout_status(const char* program)
{
    // The pair holds standard output alone, and only its console side is checked.
    out_pair o(stdout, nullptr);
    if (out_check(o, o.con, o.con_name))
        return 0;
    report_write_failure(o, program);
    return 3;
}

} // namespace

int handle_args(int argc, char** argv, const char* program, const char* usage, const char* run_args)
{
    // No arguments means the program should run, which is signalled by -1.
    if (argc <= 1)
        return -1;
    const char* a = argv[1];
    // Help and version are honoured only as the sole argument. Anything longer falls through to
    // the error.
    if (argc == 2 && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
        std::fputs(usage, stdout);
        return stdout_status(program);
    }
    if (argc == 2 && std::strcmp(a, "--version") == 0) {
        print_version(program);
        return stdout_status(program);
    }
    std::fprintf(stderr, "%s: unknown argument '%s' (%s)\n\n", program, a, run_args);
    std::fputs(usage, stderr);
    return 2;
}

} // namespace mtd

/*
 * Entry point of the program: it takes every --channel option out of the arguments into the run
 * options, hands the other arguments to mtd::handle_args with the usage text and a message for
 * arguments a run does not take, and starts tilmar_main only when handle_args returns a negative
 * status. A usage error and the help both print the same usage text.
 */
#include "common/cli.h"
#include "tilmar/driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The Documentation line joins MTD_README by string literal concatenation, so MTD_README must
// expand to a string literal.
const char usage[] =
    "Usage: tilmar [--channel=standard | --channel=symmetric]\n"
    "       tilmar -h | --help | --version\n"
    "\n"
    "Simulates a systematic convolutional self-orthogonal code over the integers\n"
    "modulo NQ with the hard-decision multithreshold decoder, in passes at a\n"
    "falling channel error threshold.\n"
    "\n"
    "Options of a run:\n"
    "  --channel=standard   (the default) information symbols in error at\n"
    "                       p-ch/1024; check symbols have an error event at\n"
    "                       p-ch/1000 whose value may leave them unchanged\n"
    "  --channel=symmetric  every information and check symbol in error with\n"
    "                       probability exactly p-ch/1000, the error value uniform\n"
    "                       over the NQ - 1 non-zero values; the first line of the\n"
    "                       transcript and the console says so\n"
    "  (also --channel standard, --channel symmetric; p-ch is the pass's\n"
    "  threshold nnpp per mille)\n"
    "\n"
    "A run works in the current folder:\n"
    "  reads   tilmard.c   the main parameter file\n"
    "          tilmarpd.c  the parameter vector file\n"
    "  writes  tilmart.c   the transcript (the console gets most of it too)\n"
    "          graft.c     one summary line per pass\n"
    "          graftt.c    decision places and a summary line per pass\n"
    "          Nkdpt.c     parameter vector and tap spectra per pass\n"
    "          xdecvt.c xcmpg.c xcmp1.c xcmp2.c xcmp3.c xferr.c (left empty)\n"
    "  Output files of an earlier run in the folder are overwritten, but only once\n"
    "  every check has passed and every output could be opened: a refused run\n"
    "  leaves them as they were.  Every output is flushed at the end of each pass.\n"
    "  One run per folder: a second run started while one runs is refused.\n"
    "  While it runs, a key pauses it: then 'e' ends the run; any other key, then\n"
    "  '9' ends it, or any other key continues.  SIGINT, SIGTERM and SIGHUP end\n"
    "  the run like the end key: the pass writes its reports first.\n"
    "\n"
    "Documentation: " MTD_README "\n"
    "\n"
    "Exit status:\n"
    "  0        a complete run (also one the user ended at a pause)\n"
    "  2        a missing or bad parameter file, a code the window cannot hold,\n"
    "           memory that cannot be allocated, an output that cannot be created,\n"
    "           another run in the folder, an unknown argument or channel\n"
    "  3        an output could not be written (disk full, file size limit, ...)\n"
    "  129, 130, 143\n"
    "           ended by SIGHUP, SIGINT or SIGTERM (128 + the signal)\n";

// A usage error: the reason, then the usage, on stderr; status 2.
int usage_error(const std::string& reason)
{
    std::fprintf(stderr, "tilmar: %s\n\n", reason.c_str());
    std::fputs(usage, stderr);
    // 2 is the status the usage text gives for an unknown argument or channel.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // --channel=X or --channel X (the last one given counts); every other
    // argument is left to handle_args.
    tilmar::run_options options;
    // argv[0] stays first so that handle_args gets an argument vector of the usual shape, program
    // name included.
    std::vector<char*> rest{argv[0]};
    for (int n = 1; n < argc; ++n) {
        const char* a = argv[n];
        const char* value = nullptr;
        // Exactly the ten characters of "--channel=" are compared; "--channel=" with nothing after
        // it gives the value "", which matches neither channel and is refused as unknown channel
        // ''.
        if (std::strncmp(a, "--channel=", 10) == 0) {
            value = a + 10;
        } else if (std::strcmp(a, "--channel") == 0) {
            if (n + 1 >= argc)
                return usage_error("--channel needs a value: standard or symmetric");
            // ++n uses up the value, so the loop never treats it as an argument of its own; the
            // value is taken as given, so "--channel --help" is refused as the unknown channel
            // '--help'.
            value = argv[++n];
        } else {
            // Anything else goes on unchanged, in its order, and skips the channel check below.
            rest.push_back(argv[n]);
            continue;
        }
        if (std::strcmp(value, "standard") == 0)
            options.channel = tilmar::channel_kind::standard;
        else if (std::strcmp(value, "symmetric") == 0)
            options.channel = tilmar::channel_kind::symmetric;
        else
            return usage_error("unknown channel '" + std::string(value) + "' (--channel takes standard or symmetric)");
    }
    // The vector ends in a null pointer like argv, and the count passed leaves it out: "tilmar
    // --channel symmetric" gives {argv[0], nullptr} and a count of 1.
    rest.push_back(nullptr);
    const int status = mtd::handle_args(static_cast<int>(rest.size()) - 1, rest.data(), "tilmar", usage,
                                        "a run takes only --channel=standard or --channel=symmetric");
    // A status of 0 or more is returned as the exit status as it stands; only a negative one lets
    // the run go on.
    if (status >= 0)
        return status;
    // options carry the last channel given, or the run_options default when none was given.
    return tilmar::tilmar_main(options);
}

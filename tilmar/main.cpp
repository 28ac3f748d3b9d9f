#include "common/cli.h"
#include "tilmar/driver.h"

namespace {

const char usage[] =
    "Usage: tilmar [-h | --help | --version]\n"
    "\n"
    "Simulates a systematic convolutional self-orthogonal code over the integers\n"
    "modulo NQ with the hard-decision multithreshold decoder, in passes at a\n"
    "falling channel error threshold.\n"
    "\n"
    "A run takes no arguments and works in the current folder:\n"
    "  reads   tilmard.c   the main parameter file\n"
    "          tilmarpd.c  the parameter vector file\n"
    "  writes  tilmart.c   the transcript (the console gets most of it too)\n"
    "          graft.c     one summary line per pass\n"
    "          graftt.c    decision places and a summary line per pass\n"
    "          Nkdpt.c     parameter vector and tap spectra per pass\n"
    "          xdecvt.c xcmpg.c xcmp1.c xcmp2.c xcmp3.c xferr.c (left empty)\n"
    "  Output files of an earlier run in the folder are overwritten.\n"
    "  While it runs, a key pauses it: then 'e' ends the run; any other key, then\n"
    "  '9' ends it, or any other key continues.\n"
    "\n"
    "Documentation: " MTD_README "\n"
    "\n"
    "Exit status: 0 after a complete run; 2 for a missing or bad parameter file or\n"
    "an unknown argument; 130 or 143 when ended by SIGINT or SIGTERM.\n";

} // namespace

int main(int argc, char** argv)
{
    const int status = mtd::handle_args(argc, argv, "tilmar", usage);
    if (status >= 0)
        return status;
    return tilmar::tilmar_main();
}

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
    "           another run in the folder, or an unknown argument\n"
    "  3        an output could not be written (disk full, file size limit, ...)\n"
    "  129, 130, 143\n"
    "           ended by SIGHUP, SIGINT or SIGTERM (128 + the signal)\n";

} // namespace

int main(int argc, char** argv)
{
    const int status = mtd::handle_args(argc, argv, "tilmar", usage);
    if (status >= 0)
        return status;
    return tilmar::tilmar_main();
}

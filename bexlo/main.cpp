/*
 * Entry point of bexlo: the argument handler either ends the program itself (help, version or an
 * unknown argument) or lets the run start in the current folder.
 */
#include "bexlo/driver.h"
#include "common/cli.h"

namespace {

// The help text, which mtd::handle_args is given to print; MTD_README is a string macro joined to
// the literals around it at compile time.
const char usage[] =
    "Usage: bexlo [-h | --help | --version]\n"
    "\n"
    "Measures one binary convolutional self-orthogonal code with the soft-decision\n"
    "multithreshold decoder over a Gaussian channel quantised to 16 levels: models\n"
    "the channel, simulates about 14 million rows, reports the error counts and the\n"
    "speeds of the encoder and the decoder.\n"
    "\n"
    "A run takes no arguments and works in the current folder:\n"
    "  reads   bexlod.c   the parameter file\n"
    "  writes  bexlot.c   the transcript (the console gets most of it too)\n"
    "  The transcript of an earlier run is overwritten only once every check has\n"
    "  passed and the memory is allocated.  One run per folder: a second run\n"
    "  started while one runs is refused.  SIGINT, SIGTERM and SIGHUP end the run\n"
    "  at the end of its current phase, with a closing line saying so.\n"
    "\n"
    "Documentation: " MTD_README "\n"
    "\n"
    "Exit status:\n"
    "  0        a complete run\n"
    "  2        a missing or bad parameter file, memory that cannot be allocated,\n"
    "           another run in the folder, or an unknown argument\n"
    "  3        an output could not be written (disk full, file size limit, ...)\n"
    "  129, 130, 143\n"
    "           ended by SIGHUP, SIGINT or SIGTERM (128 + the signal)\n";

} // namespace

int main(int argc, char** argv)
{
    // A status of 0 or more ends the program with that status; any negative value means the run
    // goes ahead.
    const int status = mtd::handle_args(argc, argv, "bexlo", usage);
    if (status >= 0)
        return status;
    return bexlo::bexlo_main();
}

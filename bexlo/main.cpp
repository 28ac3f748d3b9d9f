#include "bexlo/driver.h"
#include "common/cli.h"

namespace {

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
    "  writes  bexlot.c   the transcript (overwritten; the console gets most of it too)\n"
    "\n"
    "Documentation: " MTD_README "\n"
    "\n"
    "Exit status: 0 after a complete run; 2 for a missing or bad parameter file, an\n"
    "unknown argument, or memory that cannot be allocated.\n";

} // namespace

int main(int argc, char** argv)
{
    const int status = mtd::handle_args(argc, argv, "bexlo", usage);
    if (status >= 0)
        return status;
    return bexlo::bexlo_main();
}

// Prints the instruction set the kernels would use in this process
// (isa_best), for the tests of MTD_ISA.
#include "common/isa.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", mtd::isa_name(mtd::isa_best()));
    return 0;
}

// The fuzz build leaves out common/gen_fast.cpp (written for g++'s vector
// built-ins).  The one function of it that the targets reach is the choice
// of instruction set made when tilmar's program state is constructed; the
// targets never draw, so the plain set does.
#include "common/gen_fast.h"

namespace mtd {

gen_isa gen_best_isa()
{
    return gen_isa::plain;
}

} // namespace mtd

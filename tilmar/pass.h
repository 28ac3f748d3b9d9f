// The body of one pass: set-up of the parameter vector for the pass, one
// simulation run, the listings and the pause after it.
#pragma once

#include "tilmar/program.h"

namespace tilmar {

void pass_body(program& g);

} // namespace tilmar

#pragma once

#include "common/output.h"

namespace bexlo {

// The two start banners (console and transcript).
void write_banners(mtd::out_pair& out);

// Runs the whole program in the working directory; returns the exit status
// (0 after a complete run, 2 after a refused parameter file or a file that
// cannot be created).
int bexlo_main();

} // namespace bexlo

// The reports at the end of every pass: spectra and weight listings
// ("Nkdpt.c" and transcript), then the result reports ("graft.c",
// "graftt.c", console and transcript).
#pragma once

#include "tilmar/program.h"

namespace tilmar {

void pass_reports(program& g);

} // namespace tilmar

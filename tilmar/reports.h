// The reports at the end of every pass: spectra and weight listings
// ("Nkdpt.c" and transcript), then the result reports ("graft.c",
// "graftt.c", console and transcript).
#pragma once

#include "tilmar/program.h"

#include <cstdint>

namespace tilmar {

// Both reports of a pass, in order.
void pass_reports(program& g);

// Summary lines, tap-count, mark and tap-table spectra ("Nkdpt.c" and
// transcript).
void spectra_report(program& g);

// Result report of the pass: rates, counter tables, summary lines of
// "graft.c" and "graftt.c", error places and distances.
void result_report(program& g);

// Channel error rate mc4[1] / mc4[0] (single precision; a run without a
// symbol gives the IEEE value of the division).
float channel_rate(const program& g);

// Decoded error rate: errors after the last iteration over the symbols it
// has decided, mc4[0] - nk * npdcr[itert].
float decoded_rate(const program& g);

// Rate loss of the parity block in dB: 10 log10((N2 - 1) / N2).
float md2_loss(int32_t N2);

} // namespace tilmar

// Pieces of one decoder decision, in the order decode_step applies them.
#pragma once

#include "tilmar/kernel/kernel.h"

namespace tilmar {

// nvspr2c[0] = register of (r, i); then the formed syndrome components of
// the voting check branches, branch by branch, taps in table order.
void collect_votes(kernel_state& k, int it, int i, int r);
// Vote table in order of first appearance (the register counts w(k)),
// winner and runner-up (ties to the earlier entry).
void tally_votes(kernel_state& k, int it);
// The winner is nonzero, the row was sent and the lead exceeds the margin.
bool inversion_due(const kernel_state& k, int it, int r);
// Subtracts the winning value from the symbol, its register and all its
// formed syndrome components; counts the inversion.
void invert(kernel_state& k, int it, int i, int r);

} // namespace tilmar

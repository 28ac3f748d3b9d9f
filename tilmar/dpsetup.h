// Set-up of the parameter vector kdp, its marks nzp, the iteration table
// kdpit and the start index, done once while the optimiser file is read.
#pragma once

#include "tilmar/state.h"

namespace tilmar {

// Whether decoder iteration `it` (kdpit of an entry) is one of the last
// shirdiap iterations: itert - shirdiap < it <= itert, for any shirdiap.
bool in_iteration_window(const tilmar_params& p, int32_t it);

// After the kdp list: kdp[98] = ndkdd / 5.
void dp_setup_after_kdp(const tilmar_params& p, dp_state& dp);

// After the nzp list: the marks -5 (when bnd1 > nk) and the table kdpit.
void dp_setup_after_nzp(const tilmar_params& p, dp_state& dp);

// After the echo of the start index: moves inmst forward to the first
// entry of the last shirdiap iterations that is not marked negative, then
// the marks -6 (when bnd1 > nk), -2 at 98, and the tap-count marks.
void dp_setup_marks(const tilmar_params& p, const code_desc& c, dp_state& dp);

// After controln: errbefore and the index inm.
void dp_setup_finish(dp_state& dp);

} // namespace tilmar

// The two parameter files of tilmar: the main file "tilmard.c" and the
// optimiser file "tilmarpd.c".  Each is read completely and checked; the
// echoes go to the output pair given (the driver records them and writes
// them out once the output files are open).
#pragma once

#include "common/output.h"
#include "common/params.h"
#include "tilmar/kernel/param_vector.h"
#include "tilmar/state.h"

#include <string>

namespace tilmar {

// Number of values in each of the kdp and nzp lists.
constexpr int dp_list_size = kdp_layout::size;

// Reads and echoes every entry of the main file, with the code listings,
// start weights and code figures at their places; refuses values the
// program cannot work with (param_error).
void read_main_params(mtd::param_file& pf, mtd::out_pair& o, tilmar_params& p, code_desc& c);

// Refuses tap tables and decision delays that would take the decoder or
// the encoder outside the symbol window.  Needs the whole main file.
void check_code_limits(const mtd::param_file& pf, const tilmar_params& p, const code_desc& c);

// With jcheck > 0, refuses the kdp entries of check branches 20 and up
// (pairs inside nk x nr) that are negative or whose count (bounded by jarr)
// switches on tap delays beyond the start count that are negative, not
// increasing or beyond the symbol window.  Below check branch 20 a pass
// can only lower a start count.  Needs both files; read_dp_params calls it.
void check_reachable_taps(const mtd::param_file& pf, const tilmar_params& p, const code_desc& c,
                          const dp_state& dp);

// Reads and echoes the optimiser file, running the set-up of the parameter
// vector between its reads, and checks the tap delays its counts can switch
// on (check_reachable_taps).  A file that ends inside or after the kdp/nzp
// lists is accepted (the unread values stay 0): the returned text is then a
// one-line warning for stderr; otherwise it is empty.
std::string read_dp_params(mtd::param_file& pf, mtd::out_pair& o, const tilmar_params& p,
                           const code_desc& c, dp_state& dp);

// Both files as a program start reads them: the main file, the optimiser
// file (its warning returned, as read_dp_params gives it), then the tap
// counts adapted (adapt_tap_counts).
std::string read_param_files(mtd::param_file& main_file, mtd::param_file& dp_file, mtd::out_pair& o,
                             tilmar_params& p, code_desc& c, dp_state& dp);

} // namespace tilmar

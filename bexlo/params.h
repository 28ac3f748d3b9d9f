// The parameter file "bexlod.c" of bexlo: reading with checks, and the echo
// of every entry to the console and the transcript.
#pragma once

#include "bexlo/state.h"
#include "common/gen.h"
#include "common/output.h"
#include "common/params.h"

namespace bexlo {

// Reads every entry of pf in order into p and checks it; throws
// mtd::param_error naming the file, the entry and what is wrong.  Refused:
// nk or nr outside 1..4, iterat outside 0..19, ndkdd outside 0..14300000,
// AN outside -1000..1000 dB (or not a number), nnmod of 20 or more, a
// negative decp entry, a tap count outside 0..5 and a tap delay outside
// 0..49999 (the delays checked are those of the taps the count gives).
void read_params(mtd::param_file& pf, bexlo_params& p);

// Writes the echo of every entry, as the entries are read one after the
// other, and gives the generators their start-up seeds at the places where
// the reading sets them (after iterat, and after nk and nr).
void echo_params(const bexlo_params& p, mtd::gen_pair& gens, mtd::out_pair& out);

} // namespace bexlo

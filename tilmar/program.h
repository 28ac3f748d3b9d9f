// Everything tilmar keeps for the whole program, allocated once.
#pragma once

#include "common/clock.h"
#include "common/gen.h"
#include "common/output.h"
#include "tilmar/kernel/kernel.h"
#include "tilmar/run_setup.h"
#include "tilmar/state.h"

#include <cstdio>

namespace tilmar {

struct program {
    tilmar_params p;
    code_desc c;
    dp_state dp;
    kernel k;
    mtd::gen_pair gens;
    mtd::out_pair out;        // console and transcript "tilmart.c"
    mtd::run_clock clk;
    channel_kind channel = channel_kind::standard; // chosen on the command line
    FILE* graft = nullptr;    // "graft.c"
    FILE* graftt = nullptr;   // "graftt.c"
    FILE* nkdpt = nullptr;    // "Nkdpt.c"
    FILE* xdecvt = nullptr;   // "xdecvt.c": created empty
    FILE* xcmpg = nullptr;    // "xcmpg.c": created empty
    FILE* xcmp1 = nullptr;    // "xcmp1.c": created empty
    FILE* xcmp2 = nullptr;    // "xcmp2.c": created empty
    FILE* xcmp3 = nullptr;    // "xcmp3.c": created empty
    FILE* xferr = nullptr;    // "xferr.c": created empty
};

} // namespace tilmar

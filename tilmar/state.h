// Program-wide state of tilmar that outlives a simulation run: the
// parameters of both parameter files, the code description and the
// parameter vector.  One instance per program, allocated once.
#pragma once

#include "tilmar/kernel/param_vector.h"

#include <cstdint>

namespace tilmar {

// Every entry of the main parameter file "tilmard.c", in reading order, and
// the values derived while reading it.
struct tilmar_params {
    int32_t code = 0;
    char title[80] = {};        // run title line (at most 79 characters)
    int32_t kst = 0;            // seed of the noise generator
    int32_t kst1 = 0;           // seed of the information generator (grows by vartotssc each run)
    float arate = 0.0f;
    int32_t erts = 0;
    int32_t nporpls = 0;
    int32_t n2winf = 0;
    int32_t kwmay = 0;
    int32_t nwvalue = 0;
    int32_t fprk = 0;
    int32_t nmccd = 0;
    int32_t wvar2 = 0;
    int32_t infind = 0;
    int32_t nabc = 0;
    int32_t nopt = 0;
    int32_t vardist = 0;
    int32_t nprqq = 0;
    int32_t ndkdd = 0;
    int32_t errlim = 0;
    int32_t ndlt = 0;
    int32_t sprt = 0;
    int32_t dindp = 0;          // always 0 in force
    int32_t rcminuse = 0;
    int32_t nvshir = 0;
    int32_t nvdlta = 0;
    int32_t totsee = 0;
    int32_t vbdp = 0;
    int32_t minmpd = 0;
    int32_t shirdiap = 0;
    int32_t vartotssc = 0;
    int32_t longv = 0;
    int32_t amplch = 0;
    int32_t jcheck = 0;
    int32_t mincheck = 0;
    int32_t NQ = 0;
    int32_t addJw = 0;
    int32_t itert = 0;
    int32_t strp = 0;
    int32_t bnd1 = 0;
    int32_t wcp = 0;
    int32_t rkk = 0;
    int32_t nptc = 0;
    int32_t nk = 0;
    int32_t nr = 0;
    int32_t limw = 0;
    int32_t nnpp = 0;           // current channel threshold, per mille (260 at start)
    int32_t nnppmin = 0;
    int32_t nnppend = 0;
    int32_t dindc = 0;
    int32_t mbmod = 0;
    int32_t md2l = 0;
    int32_t kpr40 = 0;
    int32_t nmk82 = 0;
    int32_t lim88 = 0;
    int32_t nmk9 = 0;
    int32_t limmart = 0;
    int32_t branches[101] = {};   // class 0 or 1 of each information branch
    int32_t N2 = 0;               // md2l * nk
};

// The code description.
struct code_desc {
    int32_t kpr[44][44][44] = {};   // [plane][i][j]: plane 1 tap count, planes 2.. delays
    int32_t massJw[80][88] = {};    // start tap counts [i][j]
    int32_t jarr[80][88] = {};      // variation table of the tap counts [i][j]
    int32_t npdcr[101] = {};        // decision delays; npdcr[m] for iteration m
    int32_t start_weight[40] = {};  // total tap count of each information branch, as read
    int32_t d = 0;
    int32_t length = 0;
    int32_t slide_len = 0;
    int32_t jseq[110][110] = {};
};

// The parameter vector of the optimiser file "tilmarpd.c" and its set-up.
struct dp_state {
    int32_t nstep = 0;
    int32_t inmst = 0;
    int32_t controln = 0;
    int32_t kdp[kdp_layout::size] = {};
    int32_t nzp[kdp_layout::size] = {};
    int32_t kdpit[kdp_layout::iteration_entries] = {}; // iteration of entry n (kdp_layout::iteration_of)
    int32_t inm = 0;
    int32_t errbefore = 0;
    bool endreq = false;
    int32_t prev_time = 0;       // elapsed seconds at the previous run start
};

} // namespace tilmar
